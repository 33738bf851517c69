// The registry of the engine's audio streams against fake streams, a fake device list and a
// manual clock: its slots, resolving UIDs, switching with confirmation and rollback, the order
// of requests and the devices it reports.
#include "engine/device_registry.h"
#include "engine/engine_errno.h"
#include "engine/media/audio_session.h"
#include "support/fake_clock.h"

#include <QTest>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

using namespace velmora::engine;
using velmora::media::kNoIndex;
using velmora::media::ServerDevice;
using velmora::media::ServerDevices;
using velmora::media::StreamDirection;
using velmora::media::StreamHandle;
using velmora::test::FakeClock;

namespace {

// speaker (0) and headset (1) sinks, a sink without channels, the microphone (2) and the
// monitors; speaker and mic are the defaults.
ServerDevices standardDevices()
{
    ServerDevices d;
    d.status = ServerDevices::Status::Ready;
    // The fields are index, name, channel count and monitor flag. Indexes are unique across sinks
    // and sources, so a lookup in the wrong list shows up as a wrong number.
    d.sinks = {{0, "speaker", 2, false}, {1, "headset", 2, false}, {5, "mute", 0, false}};
    d.sources = {{2, "mic", 1, false}, {3, "speaker.monitor", 2, true}, {4, "headset.monitor", 2, true}};
    d.defaultSink = "speaker";
    d.defaultSource = "mic";
    return d;
}

// Hands out a copy of its list on each call. A test edits the list in place, and the edit is seen
// the next time the devices are asked for; news of it is a separate step, made by calling
// devicesChanged on the registry.
class FakeSource : public DeviceSource {
public:
    ServerDevices list = standardDevices();
    int reconnects = 0;
    ServerDevices devices() override { return list; }
    void reconnect() override { ++reconnects; }

    // Inputs are looked up among the sources and outputs among the sinks. A name missing from the
    // current list gives kNoIndex.
    std::uint32_t indexOf(const std::string &name, bool input) const
    {
        const ServerDevice *d = input ? list.source(name) : list.sink(name);
        return d ? d->index : kNoIndex;
    }
};

// How a stream answers its first move; later moves always succeed.
enum class Answer { Moves, Refuses, Stays, Silent, FailsAtOnce };

// A stream with two modes. Connected, it is on device_ and reports that name and its index; not
// connected, it has just a requested name and reports an empty device name and kNoIndex. The
// Answer in first scripts how its first move goes, and moves and setDevices record what the
// registry asked for.
class FakeStream : public StreamHandle {
public:
    FakeStream(FakeSource &source, StreamDirection direction, const std::string &device, bool connected = true)
        : source_(source), direction_(direction), device_(device), connected_(connected)
    {
        if (!connected)
            requested_ = device;
    }

    StreamDirection direction() const override { return direction_; }
    // Records the wish without touching device_, so a connected fake stays where it is; changing
    // its device takes a move or report().
    void setDevice(const std::string &name) override
    {
        requested_ = name;
        setDevices.push_back(name);
    }
    std::string requestedDevice() const override { return requested_; }
    std::string deviceName() const override { return connected_ ? device_ : std::string(); }
    std::uint32_t deviceIndex() const override
    {
        // The index is worked out from the list at the time of the call, so editing the source's
        // list can change what a stream reports without a move.
        return connected_ ? source_.indexOf(device_, direction_ == StreamDirection::Recorder) : kNoIndex;
    }
    // Connected fakes share one index, so two of them cannot be told apart by it.
    std::uint32_t streamIndex() const override { return connected_ ? 40 : kNoIndex; }
    bool running() const override { return connected_ && runs; }
    int move(const std::string &name, std::function<void(bool)> done) override
    {
        // Recorded before the outcome is decided, so refused and unanswered moves appear in the
        // list too.
        moves.push_back(name);
        // The move has just been recorded, so a size of 1 means this is the first. The move back
        // during a rollback is a later one and goes through.
        const Answer answer = moves.size() == 1 ? first : Answer::Moves;
        // Fails by return value: done is not called and nothing is queued.
        if (answer == Answer::FailsAtOnce)
            return VELMORA_ENODEV;
        // Accepted, but the callback is dropped. The registry can get past such a move only
        // through its own time limit.
        if (answer == Answer::Silent)
            return 0;
        pending_.push_back({name, answer, std::move(done)});
        // With autoAnswer the callback runs inside move(), before the registry sees the return
        // value. With it off, the test decides when the answer comes by calling answerNext().
        if (autoAnswer)
            answerNext();
        return 0;
    }

    // Answers the oldest move still open; false when none is.
    bool answerNext()
    {
        if (pending_.empty())
            return false;
        // Taken off the queue before the callback runs, because the callback may lead to another
        // move on this same stream. That move would otherwise find the answered entry still at the
        // front.
        Pending p = std::move(pending_.front());
        pending_.pop_front();
        // Stays counts as moved here, so it reports success while the device remains the old one.
        // That makes it different from a refusal: the mismatch shows only when the device is read
        // back.
        const bool moved = p.answer != Answer::Refuses;
        if (moved && p.answer != Answer::Stays) {
            if (connected_)
                device_ = p.name;
            else
                requested_ = p.name;
        }
        if (p.done)
            p.done(moved);
        return true;
    }

    // The test's view of where the stream is or will open, whichever mode it is in.
    std::string device() const { return connected_ ? device_ : requested_; }
    // The stream's own report of the device it is on now.
    void report(const std::string &name) { device_ = name; }

    // Running needs both this flag and a connection, so a stream that is not connected does not
    // count as running even though the flag starts true.
    bool runs = true;
    // Turned off to hold a switch open between two moves, so that a test can act in the middle of
    // it.
    bool autoAnswer = true;
    Answer first = Answer::Moves;
    std::vector<std::string> moves;
    std::vector<std::string> setDevices;

private:
    struct Pending {
        std::string name;
        Answer answer;
        std::function<void(bool)> done;
    };

    // Held by reference, so the source must outlive the stream.
    FakeSource &source_;
    StreamDirection direction_;
    std::string device_;
    std::string requested_;
    bool connected_;
    std::deque<Pending> pending_;
};

// What a request answered, once it has.
struct Outcome {
    // Empty until the callback has run, so an empty value means that the request is still open.
    // This is different from 0, which means it succeeded.
    std::optional<int> result;
    velmora_audio_state state{};

    DeviceRegistry::Done done()
    {
        return [this](int r, const velmora_audio_state &s) {
            result = r;
            state = s;
        };
    }
};

const StreamDirection Player = StreamDirection::Player;
const StreamDirection Recorder = StreamDirection::Recorder;

}  // namespace

// Needed for Answer to be used as a column type in a data table and fetched back with QFETCH.
Q_DECLARE_METATYPE(Answer)

class TstDeviceRegistry : public QObject {
    Q_OBJECT

    FakeClock clock_;
    FakeSource source_;
    // Works on clock_ and source_ by reference and is declared after them, so it is destroyed
    // first.
    std::unique_ptr<DeviceRegistry> registry_;

    std::unique_ptr<FakeStream> stream(StreamDirection direction, const std::string &device, bool connected = true)
    {
        auto s = std::make_unique<FakeStream>(source_, direction, device, connected);
        // QCOMPARE leaves the enclosing function with a plain return, which does not compile in a
        // function that returns a value. The lambda gives it a void function to leave.
        [&] { QCOMPARE(registry_->add(*s), 0); }();
        return s;
    }

    Outcome select(const std::string &in, const std::string &out, bool fallback)
    {
        Outcome o;
        registry_->select(in, out, fallback, o.done());
        return o;
    }

private slots:
    void init()
    {
        // The source lives as long as the test object, so edits a test made to its list or counter
        // are undone here. The saved choices live in the registry and go with the old one.
        source_.list = standardDevices();
        source_.reconnects = 0;
        registry_ = std::make_unique<DeviceRegistry>(clock_, source_);
    }

    void cleanup()
    {
        // The registry goes before the clock is checked, so timers it still holds are given up
        // first and the check finds those that outlive it.
        registry_.reset();
        // The interruption is set through a free function, not in the registry, so a new registry
        // would not clear it for the next test.
        velmora::media::audiosess_interrupt(false);
        QCOMPARE(clock_.pending(), std::size_t(0));
    }

    void keepsUpTo32StreamsAndRefillsAFreedSlotFromTheEnd()
    {
        std::vector<std::unique_ptr<FakeStream>> streams;
        for (std::size_t i = 0; i < kMaxAudioStreams; ++i)
            streams.push_back(stream(Player, "speaker"));
        // One stream more than there are slots is refused with EINVAL, and the count stays as it
        // was.
        FakeStream extra(source_, Recorder, "mic");
        QCOMPARE(registry_->add(extra), int(VELMORA_EINVAL));
        QCOMPARE(registry_->count(), kMaxAudioStreams);

        // The last stream moves into the freed slot and the others keep theirs: after slot 1 is
        // emptied it holds the former last stream, while slots 0 and 2 are unchanged. The next
        // stream added then takes the last slot.
        registry_->remove(*streams[1]);
        QCOMPARE(registry_->count(), kMaxAudioStreams - 1);
        QCOMPARE(registry_->stream(0), streams[0].get());
        QCOMPARE(registry_->stream(1), streams.back().get());
        QCOMPARE(registry_->stream(2), streams[2].get());
        registry_->remove(*streams[1]);  // no longer kept: nothing happens
        QCOMPARE(registry_->count(), kMaxAudioStreams - 1);
        QCOMPARE(registry_->add(extra), 0);
        QCOMPARE(registry_->stream(kMaxAudioStreams - 1), static_cast<StreamHandle *>(&extra));
    }

    // The index and isDefault columns matter only in rows whose result is 0. The fallback flag is
    // compared in the failing rows as well.
    void resolvesUids_data()
    {
        QTest::addColumn<QString>("devices");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("input");
        QTest::addColumn<bool>("allowFallback");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<bool>("isDefault");
        // Qt stores a plain C string streamed into a test row as a QString, which is why the
        // string columns are declared with that type.
        auto row = [](const char *name, const char *devices, const char *uid, bool input, bool allow, int result,
                      int index, bool fallback, bool isDefault) {
            QTest::newRow(name) << devices << uid << input << allow << result << index << fallback << isDefault;
        };
        const int noDevice = VELMORA_ENODEV;
        // An empty UID asks for the default itself, so getting it is not a fallback and needs no
        // permission for one.
        row("empty output: the default sink", "standard", "", false, false, 0, 0, false, true);
        row("empty input: the default source", "standard", "", true, false, 0, 2, false, true);
        row("a sink by name", "standard", "headset", false, false, 0, 1, false, false);
        row("the default sink by name", "standard", "speaker", false, false, 0, 0, false, false);
        row("unknown without fallback", "standard", "usb-headset", false, false, noDevice, 0, false, false);
        // The default speaker, index 0, stands in for the unknown name. The result is success, and
        // the flag tells the caller that it is not the device asked for.
        row("unknown with fallback", "standard", "usb-headset", false, true, 0, 0, true, true);
        // Names are matched only in the list for their direction. The headset exists as a sink,
        // but as an input it is unknown and gives the microphone, index 2.
        row("a sink is no input", "standard", "headset", true, true, 0, 2, true, true);
        row("a source is no output", "standard", "mic", false, false, noDevice, 0, false, false);
        row("a monitor is no input", "standard", "speaker.monitor", true, false, noDevice, 0, false, false);
        row("a sink without channels", "standard", "mute", false, false, noDevice, 0, false, false);
        // A monitor is refused when asked for by name, yet accepted when it is the server's
        // default source, here index 3.
        row("a monitor as the default input", "monitor default", "", true, false, 0, 3, false, true);
        row("no default sink", "no defaults", "", false, true, noDevice, 0, false, false);
        // The flag says that a fallback was needed, not that it worked: it is true here although
        // the call fails. In the row above, the empty UID has nothing to fall back from, and the
        // flag stays false.
        row("fallback without a default", "no defaults", "usb-headset", false, true, noDevice, 0, true, false);
        row("a default without channels", "mute default", "", false, false, noDevice, 0, false, false);
        row("devices not read yet", "loading", "", false, true, noDevice, 0, false, false);
        // A default-constructed list has neither devices nor defaults. The named UID still sets
        // the flag, unlike the empty UID in the row before.
        row("no sound server", "unavailable", "headset", false, true, noDevice, 0, true, false);
    }

    void resolvesUids()
    {
        QFETCH(QString, devices);
        QFETCH(QString, uid);
        QFETCH(bool, input);
        QFETCH(bool, allowFallback);
        QFETCH(int, result);
        QFETCH(int, index);
        QFETCH(bool, fallback);
        QFETCH(bool, isDefault);
        ServerDevices list = standardDevices();
        if (devices == "monitor default")
            list.defaultSource = "speaker.monitor";
        else if (devices == "no defaults")
            list.defaultSink = list.defaultSource = "";
        else if (devices == "mute default")
            list.defaultSink = "mute";
        else if (devices == "loading")
            list.status = ServerDevices::Status::Loading;
        else if (devices == "unavailable")
            list = ServerDevices();
        ResolvedDevice device;
        // Starts as the opposite of the expected value, so the comparison passes only if the call
        // writes the flag, on failure too.
        bool flag = !fallback;
        QCOMPARE(resolve_device(list, uid.toStdString(), input, allowFallback, &device, &flag), result);
        QCOMPARE(flag, fallback);
        if (result == 0) {
            QCOMPARE(int(device.index), index);
            QCOMPARE(device.isDefault, isDefault);
        }
    }

    void withoutStreamsASelectionOnlySavesTheChoice()
    {
        Outcome o = select("mic", "headset", false);
        // With nothing to move the request is answered before select returns.
        QCOMPARE(o.result, std::optional<int>(0));
        // The four flags are unsigned bytes, so a sum of 0 proves that each of them is 0.
        QCOMPARE(o.state.input_active + o.state.output_active + o.state.input_fallback + o.state.output_fallback, 0);
        QCOMPARE(registry_->savedInput(), std::string("mic"));
        QCOMPARE(registry_->savedOutput(), std::string("headset"));

        // a later stream opens on the saved device
        auto player = stream(Player, "speaker", false);
        // A stream that has not connected yet is told its device through setDevice when it is
        // added. No move is asked for, so nothing has to be confirmed and no timer runs.
        QCOMPARE(player->setDevices, std::vector<std::string>{"headset"});
        QCOMPARE(clock_.pending(), std::size_t(0));
    }

    void anUnusableUidWithoutFallbackChangesNothing()
    {
        auto player = stream(Player, "speaker");
        // A first, working selection gives the registry a state that differs from a new one.
        // Otherwise an unchanged choice could not be told from one that was reset.
        QCOMPARE(select("", "headset", false).result, std::optional<int>(0));
        const std::size_t moves = player->moves.size();
        // The input is unusable while the output is fine. The request is refused as a whole: the
        // player is not moved to the speaker, and neither UID is saved.
        Outcome o = select("usb-mic", "speaker", false);
        QCOMPARE(o.result, std::optional<int>(VELMORA_ENODEV));
        QCOMPARE(player->moves.size(), moves);
        QCOMPARE(player->device(), std::string("headset"));
        QCOMPARE(registry_->savedInput(), std::string());
        QCOMPARE(registry_->savedOutput(), std::string("headset"));
    }

    void withFallbackAnUnusableUidGivesTheDefault()
    {
        auto recorder = stream(Recorder, "mic");
        // The unknown microphone resolves to the default one, index 2, where the recorder already
        // is. The request therefore succeeds without a move.
        Outcome o = select("usb-mic", "", true);
        QCOMPARE(o.result, std::optional<int>(0));
        QCOMPARE(o.state.input_fallback, std::uint8_t(1));
        QCOMPARE(o.state.output_fallback, std::uint8_t(0));
        QCOMPARE(o.state.input_active, std::uint8_t(1));
        QCOMPARE(o.state.input_device, 2u);
        QVERIFY(recorder->moves.empty());
        // The UID that was asked for is saved, not the device that replaced it. This is what lets
        // the later query still report a fallback.
        QCOMPARE(registry_->savedInput(), std::string("usb-mic"));

        // the saved UID still cannot be used: the report says so
        Outcome q;
        registry_->query(q.done());
        QCOMPARE(q.result, std::optional<int>(0));
        QCOMPARE(q.state.input_fallback, std::uint8_t(1));
    }

    // The longest UID accepted is 511 bytes, for either direction; the rows stand on both sides of
    // that limit.
    void uidLengthLimit_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("input");
        QTest::addColumn<int>("result");
        QTest::newRow("511-byte input") << 511 << true << 0;
        QTest::newRow("512-byte input") << 512 << true << int(VELMORA_EINVAL);
        QTest::newRow("511-byte output") << 511 << false << 0;
        QTest::newRow("512-byte output") << 512 << false << int(VELMORA_EINVAL);
    }

    void uidLengthLimit()
    {
        QFETCH(int, length);
        QFETCH(bool, input);
        QFETCH(int, result);
        const std::string uid(std::size_t(length), 'x');
        // No device has such a name, so fallback is allowed to let the length alone decide the
        // result.
        Outcome o = select(input ? uid : "", input ? "" : uid, true);
        QCOMPARE(o.result, std::optional<int>(result));
        // A refused UID leaves the saved choice empty, as it was in the new registry.
        QCOMPARE(input ? registry_->savedInput() : registry_->savedOutput(), result ? std::string() : uid);
    }

    void aSwitchMovesOnlyTheStreamsOffTheirTarget()
    {
        auto first = stream(Player, "speaker");
        auto recorder = stream(Recorder, "mic");
        auto onHeadset = stream(Player, "headset");
        // Not connected, and without a requested name. It was added before the selection, so the
        // switch reaches it through move() like a connected stream and the move changes its
        // requested name.
        auto connecting = stream(Player, "", false);
        Outcome o = select("mic", "headset", false);
        QCOMPARE(o.result, std::optional<int>(0));
        QCOMPARE(first->moves, std::vector<std::string>{"headset"});
        QCOMPARE(connecting->moves, std::vector<std::string>{"headset"});
        QCOMPARE(connecting->requestedDevice(), std::string("headset"));
        QVERIFY(recorder->moves.empty());
        QVERIFY(onHeadset->moves.empty());
        QCOMPARE(o.state.output_device, 1u);
        QCOMPARE(o.state.output_active, std::uint8_t(1));
        QCOMPARE(o.state.input_device, 2u);
        QCOMPARE(o.state.input_active, std::uint8_t(1));

        // the same choice again touches nothing
        QCOMPARE(select("mic", "headset", false).result, std::optional<int>(0));
        // Still one move from the first selection: the player is on its target now, so there is
        // nothing to do.
        QCOMPARE(first->moves.size(), std::size_t(1));
    }

    void aMoveIsConfirmedByReadingTheDeviceBack()
    {
        // the server answers before the stream reports its new device
        auto player = stream(Player, "speaker");
        // The server's answer is a success while the fake still reports the speaker. The request
        // must stay open until the two agree.
        player->first = Answer::Stays;
        Outcome o = select("", "headset", false);
        QVERIFY(!o.result);
        clock_.advance(100);
        QVERIFY(!o.result);
        player->report("headset");  // late, but within the time to confirm
        // The registry reads the device back again as time passes, and 10 ms is enough for the
        // next reading to find the headset. At 110 ms in total this is well inside the 500 ms
        // after which such a move fails.
        clock_.advance(10);
        QCOMPARE(o.result, std::optional<int>(0));
        QCOMPARE(registry_->savedOutput(), std::string("headset"));
    }

    // The error depends on how the move fails. A refusal gives ENODEV, at once or through the
    // callback, with no time passing. A device that does not change gives EIO after 500 ms, and a
    // missing answer gives EIO after 3000 ms.
    void aFailedSwitchRollsBackUpToTheFailingStream_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("waitMs");
        QTest::newRow("refused by the server") << Answer::Refuses << int(VELMORA_ENODEV) << 0;
        QTest::newRow("refused at once") << Answer::FailsAtOnce << int(VELMORA_ENODEV) << 0;
        QTest::newRow("device read back differs") << Answer::Stays << int(VELMORA_EIO) << 500;
        QTest::newRow("no answer") << Answer::Silent << int(VELMORA_EIO) << 3000;
    }

    void aFailedSwitchRollsBackUpToTheFailingStream()
    {
        QFETCH(Answer, answer);
        QFETCH(int, result);
        QFETCH(int, waitMs);
        std::vector<std::unique_ptr<FakeStream>> players;
        for (int i = 0; i < 4; ++i)
            players.push_back(stream(Player, "speaker"));
        // The third of four streams fails, so there are streams that have moved, one that failed
        // and one not yet asked.
        players[2]->first = answer;
        Outcome o = select("", "headset", false);
        if (waitMs) {
            // One millisecond before the limit the request must still be open, and the next one
            // must end it.
            clock_.advance(waitMs - 1);
            QVERIFY(!o.result);
            clock_.advance(1);
        }
        QCOMPARE(o.result, std::optional<int>(result));
        // Streams are switched one after another. The first two go to the headset and back, and
        // the failing one is sent back as well, since it may have moved without saying so. The
        // fourth is not asked at all.
        const std::vector<std::string> there{"headset", "speaker"};
        QCOMPARE(players[0]->moves, there);
        QCOMPARE(players[1]->moves, there);
        QCOMPARE(players[2]->moves, there);
        QVERIFY(players[3]->moves.empty());
        for (const auto &p : players)
            QCOMPARE(p->device(), std::string("speaker"));
        // The new choice is saved only after the switch succeeds, so the empty default remains.
        QCOMPARE(registry_->savedOutput(), std::string());
        QVERIFY(!registry_->busy());
    }

    void aRollbackThatGetsNoAnswerEndsInTime()
    {
        auto first = stream(Player, "speaker");
        auto second = stream(Player, "speaker");
        second->first = Answer::Refuses;
        // The first stream's answers are held back, both for the move out and for the move back.
        first->autoAnswer = false;
        Outcome o = select("", "headset", false);
        // This one answer sets off a chain: the second stream is asked, refuses at once and is
        // sent back, and then the first is asked to return. Its return stays unanswered.
        QVERIFY(first->answerNext());  // moved
        QCOMPARE(second->moves, (std::vector<std::string>{"headset", "speaker"}));
        QVERIFY(!o.result);            // the first one's way back is not answered
        clock_.advance(1000);
        // Once the time for the way back is over, the caller gets the error that caused the
        // rollback, ENODEV, and not one for the missing answer.
        QCOMPARE(o.result, std::optional<int>(VELMORA_ENODEV));
    }

    void aStreamThatGoesDuringItsMoveIsPassedOver()
    {
        auto leaving = stream(Player, "speaker");
        auto staying = stream(Player, "speaker");
        leaving->autoAnswer = false;
        Outcome o = select("", "headset", false);
        QCOMPARE(leaving->moves.size(), std::size_t(1));
        // Taking out the stream whose move is open does not finish the request inside remove().
        // The switch goes on from the clock, which is why the result is still missing until the
        // clock runs.
        registry_->remove(*leaving);
        leaving.reset();
        QVERIFY(!o.result);
        // Runs what is due now without letting time pass, so the switch goes on without waiting
        // for the 3000 ms limit.
        clock_.advance(0);
        QCOMPARE(o.result, std::optional<int>(0));
        QCOMPARE(staying->device(), std::string("headset"));
        QCOMPARE(registry_->count(), std::size_t(1));
    }

    void aStreamMadeDuringASwitchFollowsIt()
    {
        auto first = stream(Player, "speaker");
        first->autoAnswer = false;
        Outcome o = select("", "headset", false);
        // Added while the first stream's move is open, and already connected to the speaker. The
        // switch looks for streams off their target again after each answer, so the request is not
        // complete until this one has moved too.
        auto late = stream(Player, "speaker");  // opens on the choice still saved
        QVERIFY(first->answerNext());
        QCOMPARE(o.result, std::optional<int>(0));
        QCOMPARE(late->moves, std::vector<std::string>{"headset"});
        QCOMPARE(late->device(), std::string("headset"));
    }

    void requestsRunOneAtATimeInOrder()
    {
        auto player = stream(Player, "speaker");
        player->autoAnswer = false;
        std::vector<QString> order;
        registry_->select("", "headset", false, [&](int r, const velmora_audio_state &s) {
            order.push_back(QStringLiteral("select %1 %2").arg(r).arg(s.output_device));
        });
        // A query needs no move, but it still waits its turn and so reports the state after the
        // request before it.
        registry_->query([&](int r, const velmora_audio_state &s) {
            order.push_back(QStringLiteral("query %1 %2").arg(r).arg(s.output_device));
        });
        registry_->select("", "speaker", false, [&](int r, const velmora_audio_state &s) {
            order.push_back(QStringLiteral("select %1 %2").arg(r).arg(s.output_device));
        });
        QVERIFY(order.empty());
        // The first answer ends the switch to the headset, lets the query through and starts the
        // move back to the speaker. The second answer ends that one. The query therefore sees
        // index 1, not the later 0.
        QVERIFY(player->answerNext());
        QVERIFY(player->answerNext());
        QCOMPARE(order, (std::vector<QString>{"select 0 1", "query 0 1", "select 0 0"}));
    }

    void waitsForTheDevicesToBeRead()
    {
        source_.list.status = ServerDevices::Status::Loading;
        Outcome o = select("", "headset", false);
        // News that arrives while the list is still loading does not settle the request; it goes
        // on waiting for a list that is ready.
        registry_->devicesChanged();
        QVERIFY(!o.result);
        source_.list.status = ServerDevices::Status::Ready;
        registry_->devicesChanged();
        QCOMPARE(o.result, std::optional<int>(0));
        QCOMPARE(source_.reconnects, 1);  // once per request, not at every news

        source_.list.status = ServerDevices::Status::Loading;
        Outcome late = select("", "speaker", false);
        // This time no news comes. The request gives up after 3000 ms with ENODEV, and the choice
        // from the first part remains saved.
        clock_.advance(2999);
        QVERIFY(!late.result);
        clock_.advance(1);
        QCOMPARE(late.result, std::optional<int>(VELMORA_ENODEV));
        QCOMPARE(registry_->savedOutput(), std::string("headset"));
    }

    // The set column lists the names passed to setDevice while the stream was added. A list with
    // one empty string is a call that asks for the default, and an empty list means that no call
    // was made.
    void newStreamsGetTheSavedDevice_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("devices");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("set");
        QTest::newRow("saved sink") << "headset" << "standard" << 0 << QStringList{"headset"};
        QTest::newRow("saved sink gone: the default") << "usb-headset" << "standard" << 0 << QStringList{""};
        QTest::newRow("the default") << "" << "standard" << 0 << QStringList{""};
        // While the list is loading, the saved name cannot be checked and is passed on as it is.
        // With an empty choice there is nothing to pass on, so the next row expects no call.
        QTest::newRow("devices not read yet") << "headset" << "loading" << 0 << QStringList{"headset"};
        QTest::newRow("default not read yet") << "" << "loading" << 0 << QStringList{};
        // Neither the saved sink nor a default can be used, so add fails and the stream is not
        // kept.
        QTest::newRow("no usable device") << "usb-headset" << "no default" << int(VELMORA_ENODEV) << QStringList{};
    }

    void newStreamsGetTheSavedDevice()
    {
        QFETCH(QString, saved);
        QFETCH(QString, devices);
        QFETCH(int, result);
        QFETCH(QStringList, set);
        // Fallback is allowed so that a UID missing from the list can be saved as well. The list
        // is changed only afterwards, which leaves the selection itself unaffected.
        QCOMPARE(select("", saved.toStdString(), true).result, std::optional<int>(0));
        if (devices == "loading")
            source_.list.status = ServerDevices::Status::Loading;
        else if (devices == "no default")
            source_.list.defaultSink = "";
        FakeStream player(source_, Player, "default", false);
        QCOMPARE(registry_->add(player), result);
        QStringList calls;
        for (const std::string &d : player.setDevices)
            calls << QString::fromStdString(d);
        QCOMPARE(calls, set);
        QCOMPARE(registry_->count(), std::size_t(result ? 0 : 1));
        if (!result)
            registry_->remove(player);
    }

    void reportsTheRunningStreams()
    {
        // Sits in the first slot but does not run, so the report has to pass over it and take the
        // output device from the next player, index 1.
        auto stopped = stream(Player, "speaker");
        stopped->runs = false;
        auto later = stream(Player, "headset");
        auto recorder = stream(Recorder, "mic");
        recorder->runs = false;
        Outcome o;
        registry_->query(o.done());
        QCOMPARE(o.result, std::optional<int>(0));
        QCOMPARE(o.state.output_device, 1u);
        QCOMPARE(o.state.output_active, std::uint8_t(1));
        QCOMPARE(o.state.input_active, std::uint8_t(0));
        // The side without a running stream reports device 0, although the microphone has index 2.
        // Because 0 is also the speaker's index, the number means something only together with its
        // active flag.
        QCOMPARE(o.state.input_device, 0u);

        // while the audio session is interrupted nothing counts as running
        velmora::media::audiosess_interrupt(true);
        Outcome interrupted;
        registry_->query(interrupted.done());
        QCOMPARE(interrupted.result, std::optional<int>(0));
        QCOMPARE(interrupted.state.output_active, std::uint8_t(0));
        QCOMPARE(interrupted.state.output_device, 0u);
    }

    void clearingEndsOpenRequests()
    {
        auto player = stream(Player, "speaker");
        player->autoAnswer = false;
        // The player is already on the default sink, so this finishes without a move. It leaves a
        // saved input for clear() to forget.
        QCOMPARE(select("mic", "", false).result, std::optional<int>(0));
        // This request waits for an answer the test holds back, and the query after it waits in
        // the queue. Both callbacks must be called with ENOTCONN, so no caller is left waiting.
        Outcome running = select("", "headset", false);
        Outcome queued;
        registry_->query(queued.done());
        registry_->clear();
        QCOMPARE(running.result, std::optional<int>(VELMORA_ENOTCONN));
        QCOMPARE(queued.result, std::optional<int>(VELMORA_ENOTCONN));
        QCOMPARE(registry_->count(), std::size_t(0));
        QCOMPARE(registry_->savedInput(), std::string());
        QVERIFY(player->answerNext());  // a late answer finds nothing to do
        // Neither clear() nor the late answer may leave a timer on the clock.
        QCOMPARE(clock_.pending(), std::size_t(0));
    }
};

QTEST_GUILESS_MAIN(TstDeviceRegistry)
#include "tst_device_registry.moc"
