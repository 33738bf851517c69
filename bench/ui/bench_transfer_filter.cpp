// The internal transfer directory sheet with 2,000 targets, offscreen (software renderer, one
// thread): a 6-character query typed into the search field key by key, then deleted with
// Backspace. For every keystroke the time from the key event to the end of the frame that
// shows its result.
//   TypeAndDelete - per iteration the 12 keystrokes; its time is their sum
//   counters: slowest_keystroke_ms (the slowest frame of any keystroke, the goal is under 16 ms),
//             mean_keystroke_ms, rows_after_query (what the query leaves, as a check)
#include "app_store_fixture.h"
#include "ui_rig.h"

#include "api/models/directory.h"
#include "api/models/sip_credentials.h"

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

// 2,000 users of one extension each, with Portuguese first and last names.
std::vector<velmora::api::DirectoryUser> directory()
{
    static const QStringList first{QStringLiteral("Ana"),   QStringLiteral("João"),  QStringLiteral("Maria"),
                                   QStringLiteral("Rui"),   QStringLiteral("Sofia"), QStringLiteral("Tiago"),
                                   QStringLiteral("Inês"),  QStringLiteral("Pedro"), QStringLiteral("Beatriz"),
                                   QStringLiteral("Miguel")};
    static const QStringList last{QStringLiteral("Silva"),    QStringLiteral("Ferreira"), QStringLiteral("Costa"),
                                  QStringLiteral("Gonçalves"), QStringLiteral("Martins"),  QStringLiteral("Sousa"),
                                  QStringLiteral("Ribeiro"),  QStringLiteral("Pereira"),  QStringLiteral("Carvalho"),
                                  QStringLiteral("Almeida"),  QStringLiteral("Lopes")};
    std::vector<velmora::api::DirectoryUser> users;
    for (int i = 0; i < 2000; ++i) {
        const QString name = first[i % first.size()] + ' ' + last[(i / first.size()) % last.size()] + ' ' + QString::number(i);
        users.push_back(velmora::api::DirectoryUser::fromJson(
            QJsonObject{{"id", i + 1},
                        {"name", name},
                        {"extensions", QJsonArray{QJsonObject{{"number", QString::number(1000 + i)}}}},
                        {"presence", QJsonObject{{"effectiveState", "disponivel"}}}}));
    }
    return users;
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
    fixture.apply(R"({"phase": "signedIn"})");
    velmora::api::SIPCredentials credentials;
    credentials.number = QStringLiteral("201");
    credentials.tenant = QStringLiteral("acme");
    [[maybe_unused]] const auto configured = fixture.phone().configure(credentials);
    fixture.phone().updateTransferTargets(directory(), QStringLiteral("acme"));

    UiRig rig;
    if (!rig.load(QStringLiteral("InternalTransferDirectoryView"), fixture.properties(), QSize(560, 540))) {
        state.SkipWithError("the sheet did not load");
        return;
    }
    QQuickItem *field = rig.waitForItem(QStringLiteral("transferSearch"));
    QQuickItem *sheet = rig.item(QStringLiteral("internalTransferDirectory"));
    if (!field || !sheet) {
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
        rowsAfterQuery = rig.item(QStringLiteral("transferTargets"))->property("count").toInt();
        for (qsizetype i = 0; i < query.size(); ++i) {
            const double ms = keystroke(rig.window(), Qt::Key_Backspace, QString());
            slowest = std::max(slowest, ms);
            spent += ms;
        }
        if (!sheet->property("search").toString().isEmpty()) {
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
