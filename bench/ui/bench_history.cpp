// The history screen over 5,000 calls and the people screen over 5,000 contacts (fixture store,
// offscreen, software renderer, one thread), each step timed from the change to the end of the
// frame that shows it:
//   fling  - the history list scrolled from its top to its end and back in steps of a third of
//            its height
//   typing - "mar" typed key by key into the history's search field
//   people - "ferrei" typed key by key into the people screen's search field, then deleted with
//            Backspace, 20 times over (the last Backspace lists all 5,000 contacts again)
// Prints the median, the mean and the slowest of each. Arguments name the cases to run (all
// without any).
#include "app_store_fixture.h"
#include "people_harness.h"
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
#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

using velmora::test::AppStoreFixture;
using velmora::test::UiRig;

namespace {

constexpr int kCalls = 5000;
constexpr int kContacts = 5000;
constexpr int kPeopleRounds = 20;

QJsonObject historyData()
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

// 5,000 contacts with Portuguese first and last names, a seventh of them favourites.
QJsonObject peopleData()
{
    static const char *const first[] = {"Ana", "João", "Maria", "Rui", "Sofia", "Tiago", "Inês", "Pedro", "Beatriz", "Miguel"};
    static const char *const last[] = {"Silva", "Ferreira", "Costa", "Gonçalves", "Martins", "Sousa",
                                       "Ribeiro", "Pereira", "Carvalho", "Almeida", "Lopes"};
    QJsonArray contacts;
    for (int i = 0; i < kContacts; ++i) {
        const QString name = QString::fromUtf8(first[i % 10]) + ' ' + QString::fromUtf8(last[(i / 10) % 11]) + ' ' + QString::number(i);
        contacts.append(QJsonObject{{"id", i + 1}, {"name", name}, {"number", QString::number(910000000 + i)}, {"favorite", i % 7 == 0}});
    }
    return {{"phase", "signedIn"}, {"contacts", contacts}};
}

// Makes `change` and runs the event loop until the window has swapped a frame since: the
// milliseconds from the change to the end of that frame, or -1 after 5 s. A frame swapped while
// the change is still being delivered (a key event may run the event loop) counts.
double timedFrame(QQuickWindow &window, const std::function<void()> &change)
{
    QEventLoop loop;
    QElapsedTimer clock;
    double ms = -1;
    const QMetaObject::Connection swapped = QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
        if (ms < 0)
            ms = double(clock.nsecsElapsed()) / 1e6;
        loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    clock.start();
    change();
    if (ms < 0)
        loop.exec();
    QObject::disconnect(swapped);
    return ms;
}

// One key pressed and released (`text` what it types), timed to its frame.
double keystroke(QQuickWindow &window, Qt::Key key, const QString &text = {})
{
    return timedFrame(window, [&] { QTest::sendKeyEvent(QTest::Click, &window, key, text, Qt::NoModifier); });
}

// Appends the time of one step; false when its frame never came.
bool record(std::vector<double> &ms, double step)
{
    if (step < 0)
        return false;
    ms.push_back(step);
    return true;
}

void print(const char *what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
    std::printf("%s (%zu frames): median %.2f ms, mean %.2f ms, slowest %.2f ms (goal 16 ms)\n", what, ms.size(),
                ms[ms.size() / 2], mean, ms.back());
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
            if (!record(ms, timedFrame(*rig.window(), [&] { list->setProperty("contentY", std::clamp(y + direction * step, origin, end)); })))
                return false;
        }
    }
    return !ms.empty();
}

bool typing(UiRig &rig, std::vector<double> &ms)
{
    if (!rig.click(QStringLiteral("macSearch")))
        return false;
    rig.settle(100);
    for (const QChar c : QStringLiteral("mar")) {
        if (!record(ms, keystroke(*rig.window(), Qt::Key_unknown, QString(c))))
            return false;
    }
    return rig.find(QStringLiteral("historyView"))->property("query").toString() == QLatin1String("mar");
}

bool history(bool flingCase, bool typingCase)
{
    AppStoreFixture fixture;
    fixture.apply(historyData());
    UiRig rig;
    if (!rig.load(QStringLiteral("HistoryView"), fixture.properties()) || !rig.waitForItem(QStringLiteral("historyRow0"))) {
        std::fprintf(stderr, "the history screen did not load\n");
        return false;
    }
    rig.settle(200);
    std::vector<double> frames;
    std::vector<double> keys;
    if ((flingCase && !fling(rig, frames)) || (typingCase && !typing(rig, keys))) {
        std::fprintf(stderr, "the history bench did not run through\n");
        return false;
    }
    char what[160];
    if (flingCase) {
        std::snprintf(what, sizeof what, "history, %d calls, end to end and back", kCalls);
        print(what, frames);
    }
    if (typingCase)
        print("history, \"mar\" typed key by key, keystroke to frame", keys);
    return true;
}

bool people()
{
    AppStoreFixture fixture;
    fixture.apply(peopleData());
    UiRig rig;
    if (!rig.loadText(velmora::test::peopleHarness(), fixture.properties(), QSize(900, 720))) {
        std::fprintf(stderr, "the people screen did not load\n");
        return false;
    }
    QQuickItem *field = rig.waitForItem(QStringLiteral("macSearch"));
    QQuickItem *view = rig.item(QStringLiteral("peopleView"));
    if (!field || !view) {
        std::fprintf(stderr, "the people screen has no search field\n");
        return false;
    }
    field->forceActiveFocus();
    rig.settle(100);
    const QString query = QStringLiteral("ferrei");
    std::vector<double> keys;
    int matching = 0;
    for (int round = 0; round < kPeopleRounds; ++round) {
        for (const QChar c : query) {
            if (!record(keys, keystroke(*rig.window(), Qt::Key_unknown, QString(c))))
                return false;
        }
        matching = view->property("listed").toInt();
        for (qsizetype i = 0; i < query.size(); ++i) {
            if (!record(keys, keystroke(*rig.window(), Qt::Key_Backspace)))
                return false;
        }
        if (!view->property("query").toString().isEmpty() || view->property("listed").toInt() != kContacts) {
            std::fprintf(stderr, "the people search was not deleted\n");
            return false;
        }
    }
    char what[160];
    std::snprintf(what, sizeof what, "people, %d contacts, \"%s\" (%d rows) typed and deleted key by key, keystroke to frame",
                  kContacts, qPrintable(query), matching);
    print(what, keys);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QSG_RENDER_LOOP", "basic");
    UiRig::prepareProcess();
    QGuiApplication application(argc, argv);
    const auto wanted = [&](const char *name) {
        if (argc < 2)
            return true;
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], name) == 0)
                return true;
        }
        return false;
    };
    bool ran = true;
    if (wanted("fling") || wanted("typing"))
        ran = history(wanted("fling"), wanted("typing"));
    if (ran && wanted("people"))
        ran = people();
    return ran ? 0 : 1;
}
