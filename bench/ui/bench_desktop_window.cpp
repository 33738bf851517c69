// The signed-in desktop window over fixture data (a context, 60 history rows, 40 directory
// users, 40 contacts), offscreen with the software renderer:
//   first frame  - from starting a fresh process of this program to the window's first frame
//                  with its five pages (the child reports it on stdout); 10 runs
//   tab switch   - from setting `tab` to the end of the frame that shows it; 50 switches over
//                  the five tabs in one window
// Prints the median and worst of each.
#include "app_store_fixture.h"

#include "ui/ui_engine.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using velmora::test::AppStoreFixture;

namespace {

// The program plays two roles: run plainly it is the parent that measures, and with --first-frame
// it is the child that shows one window, prints a word and exits. Both build their window through
// fixtureData() and makeDesktop(), so they show the same content, and both rely on nextFrame() to
// learn that something was drawn. The parent times whole child processes first and then the tab
// changes in a window of its own. A failure in either part ends the run without figures.
struct Figures {
    double median = 0;
    double worst = 0;
};

// Needs at least one sample. For an even count the upper middle value is taken: index 5 of 10
// runs, index 25 of 50 switches.
Figures figuresOf(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

QJsonObject fixtureData()
{
    QJsonArray history;
    // Numbers are padded to two digits, so row 7 ends in 07 and all rows have the same length;
    // directions alternate and durations run from 30 to 89 seconds.
    for (int i = 0; i < 60; ++i)
        history.append(QJsonObject{{"id", QStringLiteral("h%1").arg(i)}, {"whenIso", "2026-12-31T10:00:00Z"},
                                   {"direction", i % 2 ? "inbound" : "outbound"},
                                   {"number", QStringLiteral("+3519123456%1").arg(i % 100, 2, 10, QLatin1Char('0'))},
                                   {"durationSec", 30 + i}});
    QJsonArray directory;
    QJsonArray contacts;
    // User ids run from 100 to 139 and contact ids from 1 to 40, so the two lists share none.
    // Every fifth contact is a favourite, eight in all.
    for (int i = 0; i < 40; ++i) {
        directory.append(QJsonObject{{"id", i + 100}, {"name", QStringLiteral("Colega %1").arg(i)},
                                     {"extensions", QJsonArray{QJsonObject{{"number", QString::number(300 + i)}}}},
                                     {"presence", QJsonObject{{"effectiveState", "disponivel"}}}});
        contacts.append(QJsonObject{{"id", i + 1}, {"name", QStringLiteral("Contacto %1").arg(i)},
                                    {"number", QStringLiteral("+35121000%1").arg(i, 4, 10, QLatin1Char('0'))},
                                    {"favorite", i % 5 == 0}});
    }
    const QJsonObject tenant{{"id", 1}, {"name", "Acme"}, {"slug", "acme"}};
    return QJsonObject{
        {"phase", "signedIn"},
        {"registration", "registered"},
        {"context", QJsonObject{{"user", QJsonObject{{"id", 7}, {"name", "Ana Lima"}, {"email", "ana@acme.test"},
                                                     {"role", "agent"}, {"tenant", tenant}}},
                                {"device", QJsonObject{{"id", "d-1"}}}}},
        {"history", history},
        {"directory", directory},
        {"contacts", contacts},
    };
}

// The window with the desktop view over the fixture; null when it does not load.
struct Desktop {
    // Declared before the window and so destroyed after it: the window goes while the engine still
    // exists.
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *view = nullptr;
};

std::unique_ptr<Desktop> makeDesktop(AppStoreFixture &fixture)
{
    auto desktop = std::make_unique<Desktop>();
    desktop->engine = std::make_unique<QQmlEngine>();
    velmora::ui::prepareEngine(*desktop->engine);
    QQmlComponent component(desktop->engine.get());
    component.setData("import Velmora.Ui\nMacDesktopView {}\n", QUrl());
    desktop->window = std::make_unique<QQuickWindow>();
    desktop->window->resize(900, 680);
    // The fixture's properties are set during creation, so the view's first bindings already see
    // the signed-in data and not an empty state.
    QObject *created = component.createWithInitialProperties(fixture.properties());
    desktop->view = qobject_cast<QQuickItem *>(created);
    // A failed load gives a null object and so a null cast; a root object that is not an item ends
    // up here too.
    if (!desktop->view) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return nullptr;
    }
    desktop->view->setParentItem(desktop->window->contentItem());
    // Nothing ties the view to the window's size, so it is given the same 900 by 680 by hand.
    desktop->view->setSize(QSizeF(900, 680));
    return desktop;
}

// Runs the event loop until the window has swapped one more frame; false after 5 s.
bool nextFrame(QQuickWindow &window)
{
    QEventLoop loop;
    bool swapped = false;
    // The loop is the connection's context, so the lambda runs on this thread and is disconnected
    // when the loop goes out of scope, before its captured references die.
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
        swapped = true;
        loop.quit();
    });
    // Tied to the loop as well: a timer left over from an earlier call disappears with its loop
    // and cannot cut a later wait short.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    return swapped;
}

// Child: builds the window and reports its first frame.
int firstFrameChild()
{
    AppStoreFixture fixture;
    fixture.apply(fixtureData());
    auto desktop = makeDesktop(fixture);
    if (!desktop)
        return 1;
    desktop->window->show();
    if (!nextFrame(*desktop->window))
        return 1;
    std::printf("frame\n");
    // Output to a pipe is buffered; without the flush the word would leave at exit and the child's
    // teardown would be counted.
    std::fflush(stdout);
    return 0;
}

bool firstFrames(const QString &program, std::vector<double> &ms)
{
    for (int run = 0; run < 10; ++run) {
        QProcess child;
        QElapsedTimer clock;
        // Started before the process, so launching, library loading and Qt's own start-up are all
        // in the figure.
        clock.start();
        child.start(program, {QStringLiteral("--first-frame")});
        bool seen = false;
        // Keeps reading past other output until the word shows up; the wait fails when the child
        // exits or stays quiet for 10 s.
        while (!seen && child.waitForReadyRead(10000))
            seen = child.readAllStandardOutput().contains("frame");
        // Read before waiting for the child to end, so its shutdown is left out.
        const double elapsed = clock.nsecsElapsed() / 1e6;
        child.waitForFinished(10000);
        if (!seen) {
            std::fprintf(stderr, "run %d: no first frame (%s)\n", run, child.readAllStandardError().constData());
            return false;
        }
        ms.push_back(elapsed);
    }
    return true;
}

bool tabSwitches(std::vector<double> &ms)
{
    AppStoreFixture fixture;
    fixture.apply(fixtureData());
    auto desktop = makeDesktop(fixture);
    if (!desktop)
        return false;
    desktop->window->show();
    // Takes the window's first frame out of the way, so the first switch is not charged for it.
    if (!nextFrame(*desktop->window))
        return false;
    // Neighbours differ, also from the last entry back to the first, so from the second step on
    // each one really changes the tab. Setting the current tab again might draw nothing, and
    // nextFrame() would wait out its 5 s. Step 7 uses index 2, tab 4.
    const int order[] = {1, 2, 4, 3, 0};
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer clock;
        clock.start();
        desktop->view->setProperty("tab", order[i % 5]);
        if (!nextFrame(*desktop->window))
            return false;
        ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    velmora::ui::pinStyle();
    // Has to be set before the QGuiApplication, which picks its platform plug-in in the
    // constructor. Child processes inherit both variables.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    velmora::ui::applyColorScheme(true);
    // Branches off before any measuring, so a child does not start children of its own.
    if (application.arguments().contains(QStringLiteral("--first-frame")))
        return firstFrameChild();

    std::vector<double> first;
    std::vector<double> switches;
    // The tab switches run only if all first-frame runs succeeded.
    if (!firstFrames(application.applicationFilePath(), first) || !tabSwitches(switches))
        return 1;
    const Figures f = figuresOf(first);
    const Figures s = figuresOf(switches);
    // The goals are printed for the reader; missing them does not change the exit code.
    std::printf("first frame of the signed-in window (10 runs): median %.1f ms, worst %.1f ms (goal < 1000 ms)\n",
                f.median, f.worst);
    std::printf("tab switch to its frame (50 switches): median %.2f ms, slowest %.2f ms (goal 16 ms)\n", s.median,
                s.worst);
    return 0;
}
