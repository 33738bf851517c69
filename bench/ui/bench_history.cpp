// The history screen over 5,000 calls (fixture store, offscreen, software renderer):
//   fling  - the list scrolled from its top to its end and back in steps of a third of its
//            height, each step timed from the move to the end of the frame that shows it
//   typing - "mar" typed key by key into the search field, each key timed from the key press
//            to the end of its frame
// Prints the median and the slowest of each.
#include "app_store_fixture.h"
#include "ui_rig.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using velmora::test::AppStoreFixture;
using velmora::test::UiRig;

namespace {

constexpr int kCalls = 5000;

QJsonObject fixtureData()
{
    static const char *const names[] = {"Maria Santos", "Mário Rocha", "Ana Marques", "Rui Costa", "Marta Lopes",
                                        "João Silva", "Inês Amaral", "Pedro Martins", "Sofia Reis", "Tomás Mar"};
    QJsonArray contacts;
    for (int i = 0; i < 400; ++i)
        contacts.append(QJsonObject{{"id", i + 1},
                                    {"name", QString::fromUtf8(names[i % 10]) + QStringLiteral(" %1").arg(i)},
                                    {"number", QStringLiteral("9123%1").arg(i, 5, 10, QLatin1Char('0'))},
                                    {"favorite", false}});
    QJsonArray directory;
    for (int i = 0; i < 60; ++i)
        directory.append(QJsonObject{{"id", i + 1000},
                                     {"name", QStringLiteral("Colega %1").arg(i)},
                                     {"extensions", QJsonArray{QJsonObject{{"number", QString::number(300 + i)}}}},
                                     {"presence", QJsonObject{{"effectiveState", "disponivel"}}}});
    QJsonArray history;
    static const char *const directions[] = {"in", "out", "missed"};
    for (int i = 0; i < kCalls; ++i) {
        const QString number = i % 3 == 0   ? QStringLiteral("+351 9123%1").arg(i % 400, 5, 10, QLatin1Char('0'))
                               : i % 3 == 1 ? QString::number(300 + i % 60)
                                            : QStringLiteral("21%1").arg(i, 7, 10, QLatin1Char('0'));
        history.append(QJsonObject{{"id", QStringLiteral("h%1").arg(i)},
                                   {"whenIso", QStringLiteral("2026-12-%1T10:%2:00Z").arg(1 + i % 28, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'))},
                                   {"direction", directions[i % 3]},
                                   {"number", number},
                                   {"outcome", i % 3 == 2 ? "no_answer" : "answered"},
                                   {"durationSec", 30 + i % 600}});
    }
    return {{"phase", "signedIn"}, {"history", history}, {"contacts", contacts}, {"directory", directory}};
}

// Runs the event loop until the window has swapped one more frame; false after 5 s.
bool nextFrame(QQuickWindow &window)
{
    QEventLoop loop;
    bool swapped = false;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
        swapped = true;
        loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    return swapped;
}

struct Figures {
    double median = 0;
    double worst = 0;
};

Figures figuresOf(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

bool fling(UiRig &rig, std::vector<double> &ms)
{
    QQuickItem *list = rig.item(QStringLiteral("historyList"));
    if (!list)
        return false;
    const qreal step = list->height() / 3;
    for (int direction : {1, -1}) {
        for (int guard = 0; guard < 100000; ++guard) {
            const qreal origin = list->property("originY").toReal();
            const qreal end = origin + list->property("contentHeight").toReal() - list->height();
            const qreal y = list->property("contentY").toReal();
            if ((direction > 0 && y >= end) || (direction < 0 && y <= origin))
                break;
            QElapsedTimer clock;
            clock.start();
            list->setProperty("contentY", std::clamp(y + direction * step, origin, end));
            if (!nextFrame(*rig.window()))
                return false;
            ms.push_back(clock.nsecsElapsed() / 1e6);
        }
    }
    return !ms.empty();
}

bool typing(UiRig &rig, std::vector<double> &ms)
{
    if (!rig.click(QStringLiteral("macSearch")))
        return false;
    rig.settle(100);
    for (char c : QByteArray("mar")) {
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(rig.window(), c);
        if (!nextFrame(*rig.window()))
            return false;
        ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    return rig.find(QStringLiteral("historyView"))->property("query").toString() == QLatin1String("mar");
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    UiRig::prepareProcess();
    QGuiApplication application(argc, argv);
    AppStoreFixture fixture;
    fixture.apply(fixtureData());
    UiRig rig;
    if (!rig.load(QStringLiteral("HistoryView"), fixture.properties()) || !rig.waitForItem(QStringLiteral("historyRow0"))) {
        std::fprintf(stderr, "the history screen did not load\n");
        return 1;
    }
    rig.settle(200);
    std::vector<double> frames;
    std::vector<double> keys;
    if (!fling(rig, frames) || !typing(rig, keys)) {
        std::fprintf(stderr, "the bench did not run through\n");
        return 1;
    }
    const Figures f = figuresOf(frames);
    const Figures k = figuresOf(keys);
    std::printf("history, %d calls, end to end and back (%zu frames): median %.2f ms, slowest %.2f ms (goal 16 ms)\n",
                kCalls, frames.size(), f.median, f.worst);
    std::printf("history, \"mar\" typed key by key: median %.2f ms, slowest keystroke to frame %.2f ms (goal 16 ms)\n",
                k.median, k.worst);
    return 0;
}
