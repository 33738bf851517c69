// From process start to the main window's first frame: the program runs itself ten times as a
// child that composes a fixture store, loads the main window over it and reports its first
// swapped frame; prints the median, the fastest and the slowest run.
//   bench_first_frame [--runs N]
#include "app_store_fixture.h"

#include "ui/appearance.h"
#include "ui/ui_engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Runs in the process that main() starts with --child: it shows the window, and the queued
// frameSwapped handler writes the marker main() waits for, then ends the event loop. The exit code
// is 1 if the window fails to load.
int child(int argc, char **argv)
{
    velmora::ui::pinStyle();
    QGuiApplication application(argc, argv);
    velmora::ui::applyColorScheme(true);
    velmora::test::AppStoreFixture fixture;
    QQmlEngine engine;
    velmora::ui::prepareEngine(engine);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Velmora/Ui/AppWindow.qml")));
    auto *window = qobject_cast<QQuickWindow *>(component.createWithInitialProperties(fixture.properties()));
    if (!window) {
        std::fprintf(stderr, "the main window did not load: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    // Queued, so the handler runs from the event loop in the application's thread, even if the
    // frame was swapped on a render thread.
    QObject::connect(window, &QQuickWindow::frameSwapped, &application, [] {
        std::printf("first-frame\n");
        // Stdout is a pipe here and so buffered; without the flush the marker would arrive only at
        // exit, and the time would include teardown.
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }, Qt::QueuedConnection);
    window->show();
    const int status = QGuiApplication::exec();
    // The window goes before the engine and the fixture, which are destroyed on return.
    delete window;
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    // Tested before any application object exists, since a process may hold only one and child()
    // creates its own.
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return child(argc, argv);

    QCoreApplication application(argc, argv);
    int runs = 10;
    // atoi gives 0 for text that is no number, so "--runs x" means one run and `times` is never
    // empty below.
    if (argc > 2 && std::strcmp(argv[1], "--runs") == 0)
        runs = std::max(1, std::atoi(argv[2]));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));

    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        // Started ahead of the process, so its launch counts.
        clock.start();
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
        if (!process.waitForStarted(10000)) {
            std::fprintf(stderr, "run %d did not start\n", i + 1);
            return 1;
        }
        QByteArray output;
        // Output accumulates, so a marker split over two reads is still found. The 30 s limit
        // applies to each wait.
        while (!output.contains("first-frame") && process.waitForReadyRead(30000))
            output += process.readAllStandardOutput();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        process.waitForFinished(10000);
        if (!output.contains("first-frame")) {
            std::fprintf(stderr, "run %d gave no frame\n", i + 1);
            return 1;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    // Ten runs average times[4] and times[5]; three take times[1].
    const double median = times.size() % 2 ? times[times.size() / 2]
                                           : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    std::printf("first frame of the main window: median %.0f ms, fastest %.0f ms, slowest %.0f ms (%d runs)\n",
                median, times.front(), times.back(), runs);
    return 0;
}
