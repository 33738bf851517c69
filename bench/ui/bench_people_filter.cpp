// The people screen with 5,000 personal contacts, offscreen (software renderer, one thread): a
// 6-character query typed into the search field key by key, then deleted with Backspace. For
// every keystroke the time from the key event to the end of the frame that shows its result.
//   TypeAndDelete - per iteration the 12 keystrokes; its time is their sum
//   counters: slowest_keystroke_ms (the slowest frame of any keystroke, the goal is under 16 ms),
//             mean_keystroke_ms, rows_after_query (what the query leaves, as a check)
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

#include <benchmark/benchmark.h>

#include <algorithm>

using velmora::test::AppStoreFixture;
using velmora::test::UiRig;

namespace {

const QString query = QStringLiteral("ferrei");

// The screen as the desktop window's tab has it.
const QByteArray harness = R"(
import QtQuick
import QtQuick.Controls
import Velmora.Ui
Item {
    id: harness
    required property AppStore store
    property var phone
    StackView {
        anchors.fill: parent
        Component.onCompleted: push("PeopleView.qml", {"store": harness.store, "dial": number => {}}, StackView.Immediate)
    }
}
)";

// 5,000 contacts with Portuguese first and last names, sorted by name as the store keeps them.
QJsonArray contacts()
{
    static const QStringList first{QStringLiteral("Ana"),   QStringLiteral("João"),  QStringLiteral("Maria"),
                                   QStringLiteral("Rui"),   QStringLiteral("Sofia"), QStringLiteral("Tiago"),
                                   QStringLiteral("Inês"),  QStringLiteral("Pedro"), QStringLiteral("Beatriz"),
                                   QStringLiteral("Miguel")};
    static const QStringList last{QStringLiteral("Silva"),    QStringLiteral("Ferreira"), QStringLiteral("Costa"),
                                  QStringLiteral("Gonçalves"), QStringLiteral("Martins"),  QStringLiteral("Sousa"),
                                  QStringLiteral("Ribeiro"),  QStringLiteral("Pereira"),  QStringLiteral("Carvalho"),
                                  QStringLiteral("Almeida"),  QStringLiteral("Lopes")};
    QJsonArray list;
    for (int i = 0; i < 5000; ++i) {
        const QString name = first[i % first.size()] + ' ' + last[(i / first.size()) % last.size()] + ' ' + QString::number(i);
        list.append(QJsonObject{{"id", i + 1}, {"name", name}, {"number", QString::number(910000000 + i)}, {"favorite", i % 7 == 0}});
    }
    return list;
}

// Sends one key to the window and returns the milliseconds until the next frame has been
// swapped (at most a second).
double keystroke(QQuickWindow *window, Qt::Key key, const QString &text)
{
    QEventLoop loop;
    QElapsedTimer clock;
    double elapsed = -1;
    const QMetaObject::Connection swapped = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        elapsed = double(clock.nsecsElapsed()) / 1e6;
        loop.quit();
    });
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    clock.start();
    QTest::sendKeyEvent(QTest::Click, window, key, text, Qt::NoModifier);
    if (elapsed < 0)
        loop.exec();
    QObject::disconnect(swapped);
    return elapsed;
}

void TypeAndDelete(benchmark::State &state)
{
    AppStoreFixture fixture;
    fixture.apply(QJsonObject{{"phase", "signedIn"}, {"contacts", contacts()}});

    UiRig rig;
    if (!rig.loadText(harness, fixture.properties(), QSize(900, 720))) {
        state.SkipWithError("the screen did not load");
        return;
    }
    QQuickItem *field = rig.waitForItem(QStringLiteral("macSearch"));
    QQuickItem *view = rig.item(QStringLiteral("peopleView"));
    if (!field || !view) {
        state.SkipWithError("no search field");
        return;
    }
    field->forceActiveFocus();
    rig.settle(100);

    double slowest = 0;
    double total = 0;
    int keystrokes = 0;
    int rowsAfterQuery = 0;
    for (auto _ : state) {
        double spent = 0;
        for (const QChar c : query) {
            const double ms = keystroke(rig.window(), Qt::Key_unknown, QString(c));
            slowest = std::max(slowest, ms);
            spent += ms;
        }
        rowsAfterQuery = view->property("listed").toInt();
        for (qsizetype i = 0; i < query.size(); ++i) {
            const double ms = keystroke(rig.window(), Qt::Key_Backspace, QString());
            slowest = std::max(slowest, ms);
            spent += ms;
        }
        if (!view->property("query").toString().isEmpty()) {
            state.SkipWithError("the search was not deleted");
            return;
        }
        keystrokes += 2 * int(query.size());
        total += spent;
        state.SetIterationTime(spent / 1000);
    }
    state.counters["slowest_keystroke_ms"] = slowest;
    state.counters["mean_keystroke_ms"] = keystrokes ? total / keystrokes : 0;
    state.counters["rows_after_query"] = rowsAfterQuery;
}

BENCHMARK(TypeAndDelete)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QSG_RENDER_LOOP", "basic");
    UiRig::prepareProcess();
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
