// The incoming-call panel under Xvfb, the plug-in loaded as the application loads it, a fake
// status-notifier watcher on the session bus and a QQuickWindow closed into the tray: from
// posting a ringing state to the panel's first paint event, 20 calls. Prints the median and
// the worst. Run on a bus of its own: dbus-run-session -- bench_incoming_panel
#include "desktop/velmora_tray_startup.h"
#include "platform/notification_center.h"
#include "support/child_process.h"
#include "support/status_notifier_watcher.h"
#include "support/temp_env.h"
#include "support/xvfb_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QQuickWindow>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Drives the tray plug-in purely through posted state maps and watches its effect from outside,
// with an application-wide event filter. A window is first adopted by the tray and closed into it;
// after that each round posts a ringing state, waits for the panel's paint event and posts an idle
// state to take the panel away. The display must be up before the QApplication, and the window
// must be known to the tray before it is closed. The clock and flag in FirstPaint are reset for
// each round.
constexpr int calls = 20;
constexpr int waitMs = 10000;

// An empty id means no call is ringing: the "incoming" and "caller" keys are then left out
// altogether, while the other three entries stay the same.
QVariantMap state(const QString &incoming)
{
    QVariantMap info{{QStringLiteral("status"), QStringLiteral("Chamada recebida")},
                     {QStringLiteral("symbol"), QStringLiteral("phone.arrow.down.left.fill")},
                     {QStringLiteral("inCall"), false}};
    if (!incoming.isEmpty()) {
        info.insert(QStringLiteral("incoming"), incoming);
        info.insert(QStringLiteral("caller"), QStringLiteral("Ana Costa"));
    }
    return info;
}

// Notes when a panel's first paint event arrives, on `clock`.
class FirstPaint : public QObject {
public:
    // Restarted by main() just before each post, so ms counts from the post.
    QElapsedTimer clock;
    // Latches the first paint of a round; repaints of the same panel do not move ms until main()
    // clears it.
    bool painted = false;
    double ms = 0;
    // Sees events before their receiver does, so ms marks the arrival of the paint event and not
    // the end of drawing. Returning false lets the event go on, so the panel is still painted.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!painted && event->type() == QEvent::Paint && watched->objectName() == QLatin1String("incomingPanel")) {
            painted = true;
            ms = clock.nsecsElapsed() / 1e6;
        }
        return false;
    }
};

}  // namespace

int main(int argc, char **argv)
{
    velmora::test::isolateUserDefaults();
    // QApplication connects to the display in its constructor, so the server has to be running by
    // then.
    velmora::test::XvfbServer xvfb;
    if (!xvfb.start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    QApplication application(argc, argv);
    // The only window is closed below; by default Qt would take that as a reason to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    velmora::test::StatusNotifierWatcher watcher;
    QString error;
    if (!watcher.start(&error)) {
        std::fprintf(stderr, "no watcher: %s\n", qPrintable(error));
        return 1;
    }
    velmora::desktop::VelmoraTrayStartup::Seams seams;
    seams.environment = QProcessEnvironment::systemEnvironment();
    seams.arguments = QCoreApplication::arguments();
    seams.pluginPath = QStringLiteral(VELMORA_TRAY_PLUGIN_FILE);
    seams.startChecker = [] {};
    seams.writeLog = [](const QString &) {};
    QObject *tray = velmora::desktop::VelmoraTrayStartup::start(seams);
    // A null tray fails at once without waiting; otherwise an item at the watcher shows that the
    // plug-in has registered.
    if (!tray || !velmora::test::waitUntil([&] { return !watcher.items().isEmpty(); }, waitMs)) {
        std::fprintf(stderr, "the tray plug-in did not start\n");
        return 1;
    }
    QQuickWindow window;
    window.resize(480, 360);
    window.show();
    window.requestActivate();
    // Closing has to wait until the tray holds this window as its main one, since the tray is
    // meant to take over the close.
    if (!velmora::test::waitUntil([&] { return tray->property("main").value<QObject *>() == &window; }, waitMs))
        return 1;
    window.close();  // into the tray
    if (!velmora::test::waitUntil([&] { return !window.isVisible(); }, waitMs))
        return 1;

    FirstPaint paint;
    // Installed on the application, so it sees events for every object in this thread, including
    // panels that do not exist yet.
    application.installEventFilter(&paint);
    std::vector<double> ms;
    velmora::NotificationCenter &center = velmora::NotificationCenter::defaultCenter();
    const QString name = QStringLiteral("VelmoraTrayState");
    for (int i = 0; i < calls; ++i) {
        // Flag and clock are set before the post, because the panel may start to appear while
        // post() is still running.
        paint.painted = false;
        paint.clock.start();
        center.post(name, nullptr, state(QStringLiteral("c-%1").arg(i)));
        if (!velmora::test::waitUntil([&] { return paint.painted; }, waitMs)) {
            std::fprintf(stderr, "no panel for call %d\n", i);
            return 1;
        }
        ms.push_back(paint.ms);
        center.post(name, nullptr, state(QString()));
        // The old panel has to be gone before the next post; a paint event from it would otherwise
        // end the next round too early.
        velmora::test::waitUntil([&] { return !tray->property("panel").value<QObject *>(); }, waitMs);
    }
    std::sort(ms.begin(), ms.end());
    // With 20 samples index 10 is the upper of the two middle values.
    std::printf("incoming panel, ringing post to first paint (%d calls): median %.2f ms, worst %.2f ms\n", calls,
                ms[ms.size() / 2], ms.back());
    return 0;
}
