// The "audiounit" driver's streams against a private PulseAudio server.
#include "engine/engine_errno.h"
#include "engine/media/audio_session.h"
#include "engine/media/audiounit.h"
#include "media_support.h"
#include "support/child_process.h"
#include "support/pulse_fixture.h"
#include "support/temp_env.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <mutex>

using namespace velmora::media;
using namespace velmora::test;

namespace {

// A sine for a player, on the sound server's thread.
struct Sine {
    double frequency;
    double amplitude;
    // Counted in samples, not radians, and kept between calls so that the wave goes on without a
    // jump where one fill ends and the next begins. At 1000 Hz a cycle takes 8 samples: phase 2
    // gives sin(pi/2), the positive peak.
    std::uint64_t phase = 0;
    void fill(std::int16_t *out, std::size_t n)
    {
        // The amplitude has to stay within the 16-bit range, since the cast does not clamp.
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * frequency * double(phase++) / 8000.0));
    }
};

// What a recorder delivered.
struct Captured {
    // Guards samples: the test polls copy() while the recorder's callback is still appending
    // through add().
    std::mutex lock;
    std::vector<std::int16_t> samples;
    void add(const std::int16_t *s, std::size_t n)
    {
        std::lock_guard<std::mutex> g(lock);
        samples.insert(samples.end(), s, s + n);
    }
    // Returns a snapshot by value, so the caller can measure it without holding the lock while
    // recording goes on.
    std::vector<std::int16_t> copy()
    {
        std::lock_guard<std::mutex> g(lock);
        return samples;
    }
};

// A player's fill of silence.
void silence(std::int16_t *out, std::size_t n)
{
    std::fill(out, out + n, 0);
}

// Collects the errors a stream reports. Both fields are atomic because a test polls them while the
// handler runs elsewhere.
struct Failures {
    std::atomic<int> count{0};
    std::atomic<int> last{0};
    // The handler keeps a bare pointer to this object, so a Failures has to outlive the streams it
    // was given to. One object may serve several streams; count is then their sum.
    StreamErrorHandler handler()
    {
        return [this](int err) {
            // The code is stored before the count goes up, so a test that has seen the count it
            // waited for also finds the matching error in last.
            last = err;
            ++count;
        };
    }
};

// Counts what the stream registry tells it and can steer a new stream to a device or refuse it.
// The registry holds only a pointer to it, so it is to be taken out before it is destroyed.
class Observer : public StreamObserver {
public:
    int streamCreated(StreamHandle &stream) override
    {
        // Counted before the refusal is decided, so a refused stream shows up in created although
        // it never shows up in destroyed.
        ++created;
        if (refuse)
            return refuse;
        // With an empty device the stream keeps the one its parameters asked for.
        if (!device.empty())
            stream.setDevice(device);
        return 0;
    }
    void streamDestroyed(StreamHandle &) override { ++destroyed; }
    void driverClosed() override { ++closed; }
    void devicesChanged() override { ++changes; }

    // This and refuse are plain members: tests set them between runs on the loop, and
    // streamCreated reads them while a stream is allocated inside such a run.
    std::string device;
    // Zero lets the stream be made; any other value is returned by streamCreated and comes back as
    // the result of the allocation.
    int refuse = 0;
    std::atomic<int> created{0}, destroyed{0}, closed{0}, changes{0};
};

}  // namespace

// Each test gets its own sound server and its own loop from init() and cleanup(). Calls into the
// driver and its streams go through loop_->run(), and the tests read variables captured by
// reference right after it, so they depend on run() returning only when the function has finished.
class TstPulseStream : public QObject {
    Q_OBJECT

    PulseFixture *pulse_ = nullptr;
    ReLoop *loop_ = nullptr;

    // True means that the driver was initialised, not that a server was reached: a missing server
    // shows up later, as the failure of a stream. The timeout is the limit for connecting, in
    // milliseconds.
    bool startDriver(std::uint32_t timeoutMs = 3000)
    {
        // Starts as a failure, so a function that sets nothing is not taken for success.
        int err = -1;
        const bool ran = loop_->run([&] {
            AudioUnitConfig config;
            config.connectTimeoutMs = timeoutMs;
            err = audiounit_init(config);
        });
        return ran && err == 0;
    }

    // Starts the driver and waits until it is connected to the server (its device list is read).
    bool startDriverConnected()
    {
        // Needed where a test must catch a stream in the middle of its creation: the connection
        // itself has to be up first, or the stream would still be waiting for that. The state is
        // polled for up to 5 s.
        return startDriver() && waitUntil([&] {
            ServerDevices d;
            loop_->run([&] { d = audiounit_devices(); });
            return d.status == ServerDevices::Status::Ready;
        }, 5000);
    }

    // Allocates a player on the loop's thread and returns without waiting for it to run. Callers
    // that expect a refusal pass result to see the error code; the returned pointer is then null.
    // An empty device names none.
    std::unique_ptr<PulseStream> player(PlayerFill fill, Failures &failures, const std::string &device = {},
                                        int *result = nullptr)
    {
        std::unique_ptr<PulseStream> s;
        int err = -1;
        // The fill is moved out of the parameter from inside the function, which is sound only
        // because run() is over before player() returns.
        loop_->run([&] {
            StreamParams p;
            p.name = "Test player";
            p.device = device;
            err = audiounit_player_alloc(&s, kAudioUnitDriver, p, std::move(fill), failures.handler());
        });
        if (result)
            *result = err;
        return s;
    }

    // The callback writes straight into the caller's Captured, which therefore has to live until
    // the stream is released. The error code is dropped here; a failed allocation is seen as a
    // null pointer.
    std::unique_ptr<PulseStream> recorder(Captured &into, Failures &failures, const std::string &device = {})
    {
        std::unique_ptr<PulseStream> s;
        loop_->run([&] {
            StreamParams p;
            p.name = "Test recorder";
            p.device = device;
            audiounit_recorder_alloc(
                &s, kAudioUnitDriver, p, [&into](const std::int16_t *x, std::size_t n) { into.add(x, n); },
                failures.handler());
        });
        return s;
    }

    // A silent player and a recorder, both running.
    struct Pair {
        std::unique_ptr<PulseStream> play, rec;
        Captured captured;
    };
    bool openPair(Pair &pair, Failures &playerFailures, Failures &recorderFailures)
    {
        pair.play = player(silence, playerFailures);
        pair.rec = recorder(pair.captured, recorderFailures);
        // The pointers are tested first because running() dereferences them. Allocation only
        // starts the streams, hence the wait for both to be running on the server.
        return pair.play && pair.rec &&
               waitUntil([&] { return running(pair.play) && running(pair.rec); }, 5000);
    }

    // Destroys streams on the loop's thread.
    template <class... S>
    void release(S &...streams)
    {
        // Resets the streams in the order given and leaves the pointers null, so their destructors
        // in the test's own thread have nothing left to do.
        loop_->run([&] { (streams.reset(), ...); });
    }

    // Takes the observer out again when the test's scope ends, before the observer goes
    // (a test that fails early would leave it to the cleanup's driver close).
    auto observerScope()
    {
        // The guard has to be kept in a named variable declared after the observer: a discarded
        // guard would fire at once, and locals are destroyed in reverse order.
        return qScopeGuard([this] { loop_->run([] { stream_registry_set_observer(nullptr); }); });
    }

    // Asks on the loop's thread; the stream must not be null.
    bool running(const std::unique_ptr<PulseStream> &s)
    {
        bool r = false;
        loop_->run([&] { r = s->running(); });
        return r;
    }

private slots:
    // Qt Test calls this before every test function and again for each data row, so no row
    // inherits streams or devices from the one before.
    void init()
    {
        pulse_ = new PulseFixture();
        QString error;
        QVERIFY2(pulse_->start(&error), qPrintable(error));
        loop_ = new ReLoop();
        QVERIFY(loop_->start());
    }

    void cleanup()
    {
        // The loop is null when init() stopped early because the server did not start.
        if (loop_) {
            // The order matters: the driver is closed on the loop while the loop still runs, then
            // the loop stops, and the server goes last. Ending the interruption keeps a test that
            // stopped halfway from leaving the session interrupted for the next one.
            loop_->run([] {
                audiounit_close();
                audiosess_interrupt(false);
                stream_registry_set_observer(nullptr);
            });
            loop_->stop();
        }
        delete loop_;
        loop_ = nullptr;
        delete pulse_;
        pulse_ = nullptr;
    }

    void streamsCarryTheCallFormatBothWays()
    {
        QVERIFY(!loadSineSource(*pulse_, "tone", 600).empty());
        QVERIFY(startDriver());
        Failures failures;
        // Shared with the fill function, so the sine and its phase live as long as the function
        // does, even if that is copied. The tone played is 1000 Hz and the one recorded 600 Hz, so
        // neither direction can pass on the other's signal.
        auto sine = std::make_shared<Sine>(Sine{1000, 8000});
        auto play = player([sine](std::int16_t *o, std::size_t n) { sine->fill(o, n); }, failures);
        Captured captured;
        auto rec = recorder(captured, failures);
        QVERIFY(play && rec);
        QVERIFY(waitUntil([&] { return running(play) && running(rec); }, 5000));

        // Both streams are looked up by the names that player() and recorder() give them.
        const auto players = serverStreams(*pulse_, true, "Test player");
        const auto recorders = serverStreams(*pulse_, false, "Test recorder");
        QCOMPARE(int(players.size()), 1);
        QCOMPARE(int(recorders.size()), 1);
        for (const auto &s : {players[0], recorders[0]}) {
            QVERIFY2(s.properties.find("media.role = \"phone\"") != std::string::npos, s.properties.c_str());
            QVERIFY2(s.properties.find("filter.want = \"echo-cancel\"") != std::string::npos, s.properties.c_str());
            QVERIFY2(s.properties.find("s16le 1ch 8000Hz") != std::string::npos, s.properties.c_str());
        }

        // The sink's monitor delivers what the sink plays, so this measures the player's sound
        // after it has passed through the server.
        SourceCapture monitor;
        std::string error;
        QVERIFY2(monitor.start("speaker.monitor", &error), error.c_str());
        // 4000 samples are cut off below, which leaves at least 8000 for the measurement.
        QVERIFY(waitUntil([&] { return monitor.captured() >= 8000 + 4000; }, 5000));
        auto heard = monitor.stop();
        heard.erase(heard.begin(), heard.begin() + 4000);  // the server's start-up
        const double amplitude = toneAmplitude(heard.data(), heard.size(), 1000);
        // The tone has to come out at the level it was played, within 10 %.
        QVERIFY2(std::abs(amplitude - 8000) < 800, qPrintable(QString::number(amplitude)));

        // Waiting for 8000 samples also makes sure that the 4000 taken from the end exist. They
        // span half a second at 8000 Hz, 300 whole cycles of the 600 Hz tone.
        QVERIFY(waitUntil([&] { return captured.copy().size() >= 8000; }, 5000));
        const auto got = captured.copy();
        const double mic = toneAmplitude(got.data() + got.size() - 4000, 4000, 600);
        QVERIFY2(mic > 1000, qPrintable(QString::number(mic)));
        QCOMPARE(failures.count.load(), 0);
        release(play, rec);
        // The server drops the stream some time after the release, so its list is polled.
        QVERIFY(waitUntil([&] { return serverStreams(*pulse_, true, "Test player").empty(); }, 5000));
    }

    void aKilledStreamFailsOnceAndTheOtherGoesOn_data()
    {
        QTest::addColumn<bool>("killPlayer");
        QTest::newRow("player killed") << true;
        QTest::newRow("recorder killed") << false;
    }
    void aKilledStreamFailsOnceAndTheOtherGoesOn()
    {
        QFETCH(bool, killPlayer);
        QVERIFY(startDriver());
        Failures playerFailures, recorderFailures;
        Pair pair;
        QVERIFY(openPair(pair, playerFailures, recorderFailures));
        auto &play = pair.play;
        auto &rec = pair.rec;
        const auto victims = serverStreams(*pulse_, killPlayer, killPlayer ? "Test player" : "Test recorder");
        QCOMPARE(int(victims.size()), 1);
        QVERIFY(killServerStream(*pulse_, killPlayer, victims[0].index));
        Failures &failed = killPlayer ? playerFailures : recorderFailures;
        Failures &other = killPlayer ? recorderFailures : playerFailures;
        QVERIFY(waitUntil([&] { return failed.count.load() == 1; }, 5000));
        QCOMPARE(failed.last.load(), int(VELMORA_ECONNABORTED));
        // Leaves time for a second report to arrive; without the pause the count below would be
        // read too early to notice one.
        QTest::qWait(200);
        QCOMPARE(failed.count.load(), 1);
        QCOMPARE(other.count.load(), 0);
        QVERIFY(running(killPlayer ? rec : play));
        QVERIFY(!running(killPlayer ? play : rec));
        release(play, rec);
    }

    void theServerGoingAwayFailsEveryStreamAndANewServerIsUsed()
    {
        QVERIFY(startDriver());
        Failures failures;
        Pair pair;
        // Both streams report to the same object, so a count of 2 stands for one failure each.
        QVERIFY(openPair(pair, failures, failures));
        auto &play = pair.play;
        auto &rec = pair.rec;
        pulse_->stop();
        QVERIFY(waitUntil([&] { return failures.count.load() == 2; }, 5000));
        QCOMPARE(failures.last.load(), int(VELMORA_ECONNRESET));
        release(play, rec);

        // the next stream connects to the server that is there now
        QString error;
        QVERIFY2(pulse_->start(&error), qPrintable(error));
        Failures later;
        // The driver is not initialised again: asking for a stream is enough to make it connect
        // anew.
        auto again = player(silence, later);
        QVERIFY(again);
        QVERIFY(waitUntil([&] { return running(again); }, 5000));
        QCOMPARE(later.count.load(), 0);
        release(again);
    }

    void aMissingServerIsReportedWithoutWaiting_data()
    {
        QTest::addColumn<bool>("silentServer");
        QTest::newRow("no server") << false;
        QTest::newRow("a server that never answers") << true;
    }
    void aMissingServerIsReportedWithoutWaiting()
    {
        QFETCH(bool, silentServer);
        const QString socketPath = makeTempDir("velmora-nopulse") + "/native";
        int listener = -1;
        if (silentServer) {
            // accepts connections into its backlog and never speaks
            listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socketPath.toLocal8Bit().constData());
            QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0);
            QVERIFY(::listen(listener, 8) == 0);
        }
        // Has to be set before the driver starts. In the row without a server nothing exists at
        // this path, so connecting is refused; with the listener the connection is taken up but
        // the handshake gets no reply, and only the timeout ends it.
        qputenv("PULSE_SERVER", ("unix:" + socketPath).toLocal8Bit());

        QElapsedTimer clock;
        clock.start();
        // The timeout is longer than the 300 ms allowed below, so an allocation that waited for
        // the connection attempt to time out would be noticed.
        QVERIFY(startDriver(400));
        Failures failures;
        int result = -1;
        auto play = player(silence, failures, {}, &result);
        // The allocation succeeds even without a server; the error arrives afterwards through the
        // failure handler.
        QCOMPARE(result, 0);
        QVERIFY2(clock.elapsed() < 300, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(waitUntil([&] { return failures.count.load() == 1; }, 3000));
        QCOMPARE(failures.last.load(), int(silentServer ? VELMORA_ETIMEDOUT : VELMORA_ECONNREFUSED));
        release(play);
        if (listener >= 0)
            ::close(listener);
        // The environment belongs to the whole process, so the fixture's own server is put back.
        qputenv("PULSE_SERVER", pulse_->server().toLocal8Bit());
    }

    void anInterruptedSessionCorksEveryStream()
    {
        QVERIFY(startDriver());
        Failures failures;
        Pair pair;
        QVERIFY(openPair(pair, failures, failures));
        auto &play = pair.play;
        auto &rec = pair.rec;

        loop_->run([] { audiosess_interrupt(true); });
        // The exact number of streams, the players plus one recorder, is checked first: all_of is
        // true for an empty list, so a stream absent from the server could otherwise pass as
        // corked.
        auto allCorked = [&](bool want, std::size_t players) {
            auto p = serverStreams(*pulse_, true, "Test player");
            const auto r = serverStreams(*pulse_, false, "Test recorder");
            p.insert(p.end(), r.begin(), r.end());
            return p.size() == players + 1 &&
                   std::all_of(p.begin(), p.end(), [&](const ServerStream &s) { return s.corked == want; });
        };
        QVERIFY(waitUntil([&] { return allCorked(true, 1); }, 5000));
        QVERIFY(!running(play) && !running(rec));

        // a stream made while interrupted starts corked
        Failures lateFailures;
        auto late = player(silence, lateFailures, "headset");
        QVERIFY(waitUntil([&] { return allCorked(true, 2); }, 5000));
        QVERIFY(!running(late));

        loop_->run([] { audiosess_interrupt(false); });
        QVERIFY(waitUntil([&] { return allCorked(false, 2); }, 5000));
        QVERIFY(running(play) && running(rec) && running(late));
        QCOMPARE(failures.count.load() + lateFailures.count.load(), 0);
        release(play, rec, late);
    }

    void aStreamMovesToAnotherDevice()
    {
        QVERIFY(startDriver());
        Failures failures;
        Pair pair;
        QVERIFY(openPair(pair, failures, failures));
        auto &play = pair.play;
        auto &rec = pair.rec;

        // -1 means no answer yet; the callback's bool then turns it into 0 or 1.
        std::atomic<int> playerMoved{-1}, recorderMoved{-1}, bogusMoved{-1};
        int r1 = -1, r2 = -1, r3 = -1, r4 = -1;
        // A return value of 0 only says that the request was accepted. An unknown sink is
        // therefore accepted as well and fails later through its callback, while an empty name is
        // refused at once.
        loop_->run([&] {
            QCOMPARE(play->deviceName(), std::string("speaker"));
            r1 = play->move("headset", [&](bool ok) { playerMoved = ok; });
            r2 = rec->move("headset.monitor", [&](bool ok) { recorderMoved = ok; });
            r3 = play->move("no-such-sink", [&](bool ok) { bogusMoved = ok; });
            r4 = play->move("", nullptr);
        });
        QCOMPARE(r1, 0);
        QCOMPARE(r2, 0);
        QCOMPARE(r3, 0);
        QCOMPARE(r4, int(VELMORA_EINVAL));
        QVERIFY(waitUntil([&] { return playerMoved >= 0 && recorderMoved >= 0 && bogusMoved >= 0; }, 5000));
        QCOMPARE(playerMoved.load(), 1);
        QCOMPARE(recorderMoved.load(), 1);
        QCOMPARE(bogusMoved.load(), 0);
        std::string sink, source;
        std::uint32_t sinkIndex = kNoIndex;
        loop_->run([&] {
            sink = play->deviceName();
            source = rec->deviceName();
            sinkIndex = play->deviceIndex();
        });
        QCOMPARE(sink, std::string("headset"));
        QCOMPARE(source, std::string("headset.monitor"));
        const auto onServer = serverStreams(*pulse_, true, "Test player");
        QCOMPARE(int(onServer.size()), 1);
        // The server's list gives a stream's device as an index in text form, hence the comparison
        // with the number the stream itself reports. The failed third move has left the player on
        // the headset.
        QCOMPARE(onServer[0].device, std::to_string(sinkIndex));
        QVERIFY(running(play));
        QCOMPARE(failures.count.load(), 0);
        release(play, rec);
    }

    // A move asked for while the stream connects is carried out once it is connected.
    void aStreamMovedWhileItConnectsEndsThere()
    {
        QVERIFY(startDriverConnected());
        Failures failures;
        std::unique_ptr<PulseStream> play;
        std::atomic<int> first{-1}, second{-1};
        int result = -1;
        loop_->run([&] {
            // the sound server's thread, locked out, cannot take the server's answer meanwhile
            PulseContext::Lock lock(AudioUnit::current()->pulse());
            StreamParams p;
            p.name = "Test player";
            QCOMPARE(audiounit_player_alloc(&play, kAudioUnitDriver, p, silence, failures.handler()), 0);
            QVERIFY(!play->running());
            // the last of two moves is the one that counts
            play->move("no-such-sink", [&](bool ok) { first = ok; });
            result = play->move("headset", [&](bool ok) { second = ok; });
        });
        QCOMPARE(result, 0);
        QVERIFY(waitUntil([&] { return first >= 0 && second >= 0; }, 5000));
        QCOMPARE(first.load(), 0);
        QCOMPARE(second.load(), 1);
        QVERIFY(waitUntil([&] { return running(play); }, 5000));
        std::string sink;
        loop_->run([&] { sink = play->deviceName(); });
        QCOMPARE(sink, std::string("headset"));
        const auto onServer = serverStreams(*pulse_, true, "Test player");
        QCOMPARE(int(onServer.size()), 1);
        // Asks the server for the headset's index, so the check does not rest on the stream's own
        // account of where it is.
        QCOMPARE(onServer[0].device, std::to_string(serverDeviceIndex(*pulse_, true, "headset")));
        QCOMPARE(failures.count.load(), 0);
        release(play);
    }

    // A stream released while the server still creates it does not stay behind on the server
    // (the sound server's client library refuses to disconnect it until it is created).
    void aStreamReleasedWhileTheServerCreatesItIsRemovedThere()
    {
        QVERIFY(startDriverConnected());
        Failures failures;
        bool creating = false;
        loop_->run([&] {
            // the sound server's thread, locked out, cannot take the server's answer meanwhile
            PulseContext::Lock lock(AudioUnit::current()->pulse());
            // Declared after the lock and so destroyed before it: the stream is released while the
            // server's answer still cannot be taken, which is the moment under test.
            std::unique_ptr<PulseStream> left;
            StreamParams p;
            p.name = "Left player";
            QCOMPARE(audiounit_player_alloc(&left, kAudioUnitDriver, p, silence, failures.handler()), 0);
            // Recorded to prove that the release really came before the stream was up; otherwise
            // the test would pass without testing anything.
            creating = !left->running();
        });
        QVERIFY(creating);
        // the server answers in order: once a later stream runs, the first one was created
        auto later = player(silence, failures);
        QVERIFY(later);
        QVERIFY(waitUntil([&] { return running(later); }, 5000));
        QVERIFY(waitUntil([&] { return serverStreams(*pulse_, true, "Left player").empty(); }, 5000));
        // Only the abandoned stream may go; the later one stays on the server.
        QCOMPARE(int(serverStreams(*pulse_, true, "Test player").size()), 1);
        QCOMPARE(failures.count.load(), 0);
        release(later);
    }

    // The driver's list of the server's devices follows devices that come and go and the
    // default; without a server it is unavailable.
    void theDeviceListFollowsTheServer()
    {
        Observer observer;
        // Installed before the driver starts, so the first reading of the device list is counted
        // too.
        loop_->run([&] { stream_registry_set_observer(&observer); });
        const auto uninstall = observerScope();
        QVERIFY(startDriver());
        auto devices = [&] {
            ServerDevices d;
            loop_->run([&] { d = audiounit_devices(); });
            return d;
        };
        QVERIFY(waitUntil([&] { return devices().status == ServerDevices::Status::Ready; }, 5000));
        // told on the loop's thread, after the list is ready
        QVERIFY(waitUntil([&] { return observer.changes.load() >= 1; }, 5000));
        // One snapshot for all the checks below, so they cannot see the list change between them.
        // A lookup by name gives null when there is no such device.
        ServerDevices d = devices();
        QVERIFY(d.sink("speaker") && d.sink("headset") && d.source("mic"));
        QCOMPARE(int(d.sink("headset")->index), serverDeviceIndex(*pulse_, true, "headset"));
        QCOMPARE(d.sink("speaker")->channels, 2u);
        QVERIFY(!d.source("mic")->monitor);
        QVERIFY(d.source("speaker.monitor") && d.source("speaker.monitor")->monitor);
        QCOMPARE(d.defaultSink, std::string("speaker"));
        QCOMPARE(d.defaultSource, std::string("mic"));

        QCOMPARE(pulse_->pactl({"load-module", "module-null-sink", "sink_name=usb"}), 0);
        QVERIFY(waitUntil([&] { return devices().sink("usb") != nullptr; }, 5000));
        QCOMPARE(pulse_->pactl({"set-default-sink", "usb"}), 0);
        QVERIFY(waitUntil([&] { return devices().defaultSink == "usb"; }, 5000));
        // Unloading by module name removes every null sink at once, so the headset disappears
        // along with the sink added above.
        QCOMPARE(pulse_->pactl({"unload-module", "module-null-sink"}), 0);
        QVERIFY(waitUntil([&] { return !devices().sink("usb") && !devices().sink("headset"); }, 5000));

        pulse_->stop();
        QVERIFY(waitUntil([&] { return devices().status == ServerDevices::Status::Unavailable; }, 5000));
        // the failure of a new attempt is told
        const int before = observer.changes.load();
        // The count is taken before the new attempt, so only a notification that follows it can
        // end the wait.
        loop_->run([] { audiounit_reconnect(); });
        QVERIFY(waitUntil([&] { return observer.changes.load() > before; }, 5000));
        QCOMPARE(devices().status, ServerDevices::Status::Unavailable);

        // a server that is there again is read once asked for
        QString error;
        QVERIFY2(pulse_->start(&error), qPrintable(error));
        // The return of the server alone changes nothing: the list stays unavailable until a
        // reconnect is asked for.
        QCOMPARE(devices().status, ServerDevices::Status::Unavailable);
        loop_->run([] { audiounit_reconnect(); });
        QVERIFY(waitUntil([&] { return devices().status == ServerDevices::Status::Ready; }, 5000));
        QVERIFY(devices().sink("headset"));
        loop_->run([] { audiounit_close(); });
        // The list can still be asked for after the driver is closed.
        QCOMPARE(devices().status, ServerDevices::Status::Unavailable);
    }

    void theObserverSeesStreamsAndPicksTheirDevice()
    {
        Observer observer;
        loop_->run([&] { stream_registry_set_observer(&observer); });
        const auto uninstall = observerScope();
        QVERIFY(startDriver());
        Failures failures;

        // Set before the player is allocated, since the observer chooses the device while the
        // stream is being created. The player itself asks for none.
        observer.device = "headset";
        auto play = player(silence, failures);
        QVERIFY(waitUntil([&] { return running(play); }, 5000));
        std::string sink;
        loop_->run([&] { sink = play->deviceName(); });
        QCOMPARE(sink, std::string("headset"));

        observer.refuse = VELMORA_EINVAL;
        int result = -1;
        auto refused = player([](std::int16_t *, std::size_t) {}, failures, {}, &result);
        QCOMPARE(result, int(VELMORA_EINVAL));
        QVERIFY(!refused);
        // Two creations were announced, the accepted one and the refused one, but the refused
        // stream is not announced as destroyed.
        QCOMPARE(observer.created.load(), 2);
        QCOMPARE(observer.destroyed.load(), 0);

        release(play);
        // No wait is needed: the observer is told during the release itself, before run() returns.
        QCOMPARE(observer.destroyed.load(), 1);
        loop_->run([] { audiounit_close(); });
        QCOMPARE(observer.closed.load(), 1);
        QCOMPARE(failures.count.load(), 0);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstPulseStream)
#include "tst_pulse_stream.moc"
