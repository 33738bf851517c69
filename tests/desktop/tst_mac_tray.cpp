// The tray bridge over a real state store and phone model on a scripted call driver: the state it
// posts on the default centre for each status row and caller, when it posts, and the actions it
// carries out.
#include "mac_tray_rig.h"

#include "desktop/mac_tray.h"

#include "support/private_network.h"
#include "support/temp_env.h"

#include <QTest>

using namespace velmora;
using namespace velmora::store;
using desktop::MacTray;
using phone::NativeCall;
using phone::test::ScriptedDriver;
using velmora::test::Rig;

namespace {

// The names have to match those the bridge uses on the default centre. A difference would show as
// no state at all or an action without effect.
const QString stateName = QStringLiteral("VelmoraTrayState");
const QString actionName = QStringLiteral("VelmoraTrayAction");

// The states posted on the default centre while it lives.
struct StateSpy {
    // It records from its construction on. Made before attach() it also sees the state posted
    // there; made after, it starts empty and sees only what follows.
    StateSpy()
        : token(NotificationCenter::defaultCenter().addObserver(
              stateName, nullptr, [this](const Notification &n) { states << n.userInfo; }))
    {
    }
    // The observer's closure holds this, so it has to be removed before the spy is gone.
    ~StateSpy() { NotificationCenter::defaultCenter().removeObserver(token); }

    QList<QVariantMap> states;
    NotificationCenter::Token token;
};

// Both state and direction say incoming, and answerRequested is left as it was made. Tests change
// one of these to get a call that no longer rings.
NativeCall ringingCall(const QString &id, const QString &from)
{
    NativeCall call = phone::test::makeCall(id, QStringLiteral("incoming"));
    call.direction = QStringLiteral("incoming");
    call.from = from;
    call.to = QStringLiteral("201");
    return call;
}

// The tests compare whole maps, so a key too many fails as well. This one has neither "incoming"
// nor "caller", which belong to a ringing call alone.
QVariantMap stateMap(const QString &status, const QString &symbol, bool inCall)
{
    return {{"status", status}, {"symbol", symbol}, {"inCall", inCall}};
}

// A ringing call already counts as inCall, and it is the only state with five keys.
QVariantMap ringingMap(const QString &id, const QString &caller)
{
    QVariantMap map = stateMap(QStringLiteral("Chamada recebida"), QStringLiteral("phone.arrow.down.left.fill"), true);
    map.insert("incoming", id);
    map.insert("caller", caller);
    return map;
}

// Prints the type beside each value, as in inCall=true(bool), because two values of different
// types can read the same.
QString describe(const QList<QVariantMap> &states)
{
    QStringList lines;
    for (const QVariantMap &state : states) {
        QStringList parts;
        for (auto it = state.begin(); it != state.end(); ++it)
            parts << it.key() + "=" + it.value().toString() + "(" + it.value().typeName() + ")";
        lines << parts.join(", ");
    }
    return lines.join('\n');
}

// Lets the queued publishing run.
void settle()
{
    phone::test::settle(30);
}

void postAction(const QVariantMap &userInfo)
{
    // Actions go in through the default centre and not by a call on the tray, so the bridge's
    // subscription is tested along with its handling.
    NotificationCenter::defaultCenter().post(actionName, nullptr, userInfo);
}

}  // namespace

class TstMacTray : public QObject {
    Q_OBJECT

private slots:
    // Has to run before the first Rig, which creates defaults, a journal and a store.
    void initTestCase()
    {
        test::isolateUserDefaults();
        test::isolateDataHome();
    }

    // ---- The state

    // Each status row, and the rows that compete; every value of the right type.
    void statusByTheFirstRowThatApplies()
    {
        // Each row starts from idle(), which by itself gives "Telefone ligado", and changes only
        // what it needs. The numbers in the names give the order in which the rows are tried, so a
        // lower one wins.
        struct Row {
            const char *name;
            std::function<void(Rig &)> setUp;
            QVariantMap expected;
        };
        // The rows' lambdas capture these two calls by reference, so they have to outlive the loop
        // below.
        NativeCall active = phone::test::makeCall("c2", "active");
        NativeCall requested = ringingCall("c3", "300");
        requested.answerRequested = true;
        // Returns a set-up step that holds its own copy of the text, since the argument is a
        // temporary that is gone when the row runs.
        const auto presence = [](const QString &state) {
            return [state](Rig &rig) { AppStoreProbe::setPresence(*rig.store, api::AgentPresence{state, state}); };
        };
        // The row with the presence "Ausente" shows that the match is case-sensitive: with a
        // capital it is an unknown presence and gives the available state, not the away one.
        const std::vector<Row> rows{
            {"1 signed out", [](Rig &rig) { AppStoreProbe::setPhase(*rig.store, AppStore::Phase::signedOut); },
             stateMap("Sessão por iniciar", "phone.down", false)},
            {"2 a ringing call", [](Rig &rig) { rig.setCalls({ringingCall("c1", "")}); },
             ringingMap("c1", "Número reservado")},
            {"3 a current call", [&](Rig &rig) { rig.setCalls({active}); }, stateMap("Em chamada", "phone.fill", true)},
            {"4 offline on this Mac", [](Rig &rig) { AppStoreProbe::setLocallyOffline(*rig.store, true); },
             stateMap("Offline neste Mac", "phone.down", false)},
            {"5 no usable extension", [](Rig &rig) { AppStoreProbe::setDesktopExtensionUnavailable(*rig.store, true); },
             stateMap("Sem extensão ativa", "phone.down", false)},
            {"6 no network", [](Rig &rig) { AppStoreProbe::setOnline(*rig.store, false); },
             stateMap("Sem rede", "phone.down", false)},
            {"7 not registered",
             [](Rig &rig) {
                 rig.driver->registrationState = "registering";
                 rig.phone->refresh();
             },
             stateMap("A ligar à central…", "phone.down", false)},
            {"8 no presence", [](Rig &rig) { AppStoreProbe::setPresence(*rig.store, std::nullopt); },
             stateMap("Telefone ligado", "phone", false)},
            {"9 do not disturb", presence("nao_incomodar"), stateMap("Não incomodar", "moon.fill", false)},
            {"10 busy", presence("ocupado"), stateMap("Ocupado", "minus.circle.fill", false)},
            {"10 in a call elsewhere", presence("em_chamada"), stateMap("Ocupado", "minus.circle.fill", false)},
            {"11 away", presence("ausente"), stateMap("Ausente", "clock", false)},
            {"12 available", presence("disponivel"), stateMap("Telefone ligado", "phone", false)},
            {"12 an unknown presence", presence("Ausente"), stateMap("Telefone ligado", "phone", false)},
            {"4 wins over 6",
             [](Rig &rig) {
                 // Both conditions hold at once, and the network is set first, so the result shows
                 // the order of the rows and not the last change made.
                 AppStoreProbe::setOnline(*rig.store, false);
                 AppStoreProbe::setLocallyOffline(*rig.store, true);
             },
             stateMap("Offline neste Mac", "phone.down", false)},
            {"signed out with calls held",
             [&](Rig &rig) {
                 // A held call and a ringing one would each give a call state; signing out hides
                 // both, and "incoming" with them.
                 rig.setCalls({phone::test::makeCall("c4", "held", true), ringingCall("c5", "300")});
                 AppStoreProbe::setPhase(*rig.store, AppStore::Phase::signedOut);
             },
             stateMap("Sessão por iniciar", "phone.down", false)},
            {"an answer requested is not ringing", [&](Rig &rig) { rig.setCalls({requested}); },
             stateMap("A atender…", "phone.fill", true)},
            {"the first ringing call, after a requested one",
             [&](Rig &rig) { rig.setCalls({requested, ringingCall("c6", "301")}); }, ringingMap("c6", "301")},
        };
        for (const Row &row : rows) {
            Rig rig;
            rig.idle();
            row.setUp(rig);
            // Lets the changes of the set-up run out before the spy and the tray exist, so that
            // the one state counted is the one attach() posts.
            settle();
            StateSpy spy;
            MacTray tray;
            tray.attach(*rig.store);
            // There is no settle() after attach(): the first state is posted before it returns.
            QVERIFY2(spy.states.size() == 1, row.name);
            QVERIFY2(spy.states[0] == row.expected,
                     qPrintable(QString(row.name) + ":\n" + describe(spy.states) + "\nexpected\n" + describe({row.expected})));
            // In Qt 6 numeric variants of different types can compare equal, so an int 1 would
            // pass for true in the map comparison above. Whoever reads the state relies on a real
            // bool.
            QCOMPARE(spy.states[0].value("inCall").typeId(), int(QMetaType::Bool));
            QCOMPARE(spy.states[0].value("status").typeId(), int(QMetaType::QString));
            QCOMPARE(spy.states[0].value("symbol").typeId(), int(QMetaType::QString));
        }
    }

    // The caller's name: the directory's user, else a personal contact or tag, else the number.
    void callerByNameOrNumber()
    {
        struct Row {
            const char *name;
            QString from;
            QString caller;
        };
        // Extension 310 is also stored as a contact under another name, and the directory's name
        // wins. The contact row calls from +351912345678 while the contact is stored as 912345678,
        // so the match has to see past the country code. A number nobody knows is shown as it
        // came.
        const std::vector<Row> rows{
            {"empty number", "", "Número reservado"},
            {"a directory extension", "300", "Carla Reis"},
            {"a directory extension that is also a contact", "310", "Bruno Dias"},
            {"a personal contact, other form", "+351912345678", "Rui Sá"},
            {"a contact tag", "210000001", "Fornecedor"},
            {"an unknown number", "999", "999"},
        };
        for (const Row &row : rows) {
            Rig rig;
            rig.idle();
            api::DirectoryUser carla;
            carla.id = 10;
            carla.name = "Carla Reis";
            carla.extensions = {{"300", std::nullopt}};
            api::DirectoryUser bruno;
            bruno.id = 11;
            bruno.name = "Bruno Dias";
            // The extension has a label of its own, but the caller shown is the user's name.
            bruno.extensions = {{"310", "Receção"}};
            AppStoreProbe::setDirectory(*rig.store, {carla, bruno});
            AppStoreProbe::setContacts(*rig.store, {api::PersonalContact{1, "Rui Sá", "912345678", std::nullopt, false},
                                                    api::PersonalContact{2, "Contacto 310", "310", std::nullopt, false}});
            AppStoreProbe::setTags(*rig.store, {api::ContactTag{"Fornecedor", "210000001", std::nullopt}});
            // Set after the directory, contacts and tags, so the names are there when the state is
            // made.
            rig.setCalls({ringingCall("c1", row.from)});
            settle();
            StateSpy spy;
            MacTray tray;
            tray.attach(*rig.store);
            QVERIFY2(spy.states.size() == 1 && spy.states[0] == ringingMap("c1", row.caller),
                     qPrintable(QString(row.name) + ":\n" + describe(spy.states)));
        }
    }

    // Every state with "incoming" has "caller"; once the call ends the next has neither.
    void callerComesAndGoesWithTheRingingCall()
    {
        Rig rig;
        rig.idle();
        // Made before attach(), so index 0 is the idle state and the four changes below are at 1
        // to 4.
        StateSpy spy;
        MacTray tray;
        tray.attach(*rig.store);
        rig.setCalls({ringingCall("c1", "300")});
        // Each change is waited for on its own, since changes made in one turn are merged into one
        // state and a step would be lost.
        QTRY_COMPARE_WITH_TIMEOUT(spy.states.size(), 2, 5000);
        // The same call under the same id, still with the direction incoming. Only its state
        // changes, and that is enough to drop both keys.
        NativeCall answered = ringingCall("c1", "300");
        answered.state = "active";
        rig.setCalls({answered});
        QTRY_COMPARE_WITH_TIMEOUT(spy.states.size(), 3, 5000);
        rig.setCalls({ringingCall("c2", "")});
        QTRY_COMPARE_WITH_TIMEOUT(spy.states.size(), 4, 5000);
        rig.setCalls({});
        QTRY_COMPARE_WITH_TIMEOUT(spy.states.size(), 5, 5000);
        // Gives a surplus state time to arrive before the final count of 5.
        settle();
        for (const QVariantMap &state : spy.states)
            QVERIFY2(state.contains("incoming") == state.contains("caller"), qPrintable(describe(spy.states)));
        // This rig has no directory or contacts, so the caller is the plain number.
        QCOMPARE(spy.states[1], ringingMap("c1", "300"));
        QCOMPARE(spy.states[2], stateMap("Em chamada", "phone.fill", true));
        QCOMPARE(spy.states[3], ringingMap("c2", "Número reservado"));
        QCOMPARE(spy.states[4], stateMap("Telefone ligado", "phone", false));
        QCOMPARE(spy.states.size(), 5);
    }

    // ---- When a state is posted

    // Two changes that give one state post once; a change that leaves the state as it was posts
    // nothing.
    void equalStatesPostOnce()
    {
        Rig rig;
        rig.idle();
        StateSpy spy;
        MacTray tray;
        tray.attach(*rig.store);
        QCOMPARE(spy.states.size(), 1);
        // Two changes in one turn: the presence shows in the state, the error does not. They add a
        // single state, from 1 to 2.
        AppStoreProbe::setPresence(*rig.store, api::AgentPresence{"ausente", "ausente"});
        AppStoreProbe::setError(*rig.store, QStringLiteral("falhou"));
        settle();
        QCOMPARE(spy.states.size(), 2);
        QCOMPARE(spy.states[1], stateMap("Ausente", "clock", false));
        // Neither the working flag nor the expanded phone is part of the state. Whatever they
        // trigger gives an equal map, which is not posted again.
        AppStoreProbe::setWorking(*rig.store, true);
        rig.phone->setExpanded(true);
        settle();
        QCOMPARE(spy.states.size(), 2);
    }

    // The same store again subscribes once; another store posts at once, even an equal state,
    // and the first one's changes no longer post.
    void reattaching()
    {
        // Both rigs are declared before the tray, so the tray goes first and its stores outlive
        // it.
        Rig first;
        Rig second;
        first.idle();
        second.idle();
        StateSpy spy;
        MacTray tray;
        tray.attach(*first.store);
        // The second attach() of the same store posts nothing, so the count stays at 1.
        tray.attach(*first.store);
        QCOMPARE(spy.states.size(), 1);
        AppStoreProbe::setPresence(*first.store, api::AgentPresence{"ausente", "ausente"});
        settle();
        QCOMPARE(spy.states.size(), 2);
        // Brings the second store to the state last posted by the first, so that attaching it
        // gives an equal one. It is not attached yet, so this posts nothing.
        AppStoreProbe::setPresence(*second.store, api::AgentPresence{"ausente", "ausente"});
        settle();
        tray.attach(*second.store);
        // Here equality does not hold the state back: a newly attached store posts whatever the
        // last one left behind.
        QCOMPARE(spy.states.size(), 3);
        QCOMPARE(spy.states[2], spy.states[1]);
        // Would give "Ocupado" if the tray still listened to the first store.
        AppStoreProbe::setPresence(*first.store, api::AgentPresence{"ocupado", "ocupado"});
        settle();
        QCOMPARE(spy.states.size(), 3);
        QCOMPARE(tray.store(), second.store.get());
    }

    // A store made for UI tests is never attached, however often.
    void uiTestingStoreNeverPosts()
    {
        // The argument marks the store as made for UI tests; the rest of the rig is the same as
        // elsewhere.
        Rig rig(true);
        rig.idle();
        StateSpy spy;
        MacTray tray;
        tray.attach(*rig.store);
        tray.attach(*rig.store);
        AppStoreProbe::setPresence(*rig.store, api::AgentPresence{"ausente", "ausente"});
        rig.setCalls({ringingCall("c1", "300")});
        settle();
        QCOMPARE(spy.states.size(), 0);
        // The store was not even kept, so there is nothing a later publish could read from.
        QVERIFY(!tray.store());
    }

    // Once the store is gone nothing posts, not its phone's changes, not an action.
    void destroyedStore()
    {
        Rig rig;
        rig.idle();
        rig.setCalls({ringingCall("c1", "300")});
        StateSpy spy;
        MacTray tray;
        tray.attach(*rig.store);
        QCOMPARE(spy.states.size(), 1);
        // Only the store goes. The phone and the driver live on in the rig, so the changes below
        // really happen and could still reach a subscription left behind.
        rig.store.reset();
        QVERIFY(!tray.store());
        rig.setCalls({ringingCall("c1", "300"), phone::test::makeCall("c2", "active")});
        // Called directly as well, since publishing without a store has to return without a state.
        tray.publish();
        postAction({{"id", "c1"}, {"answer", true}});
        settle();
        QCOMPARE(spy.states.size(), 1);
        // The action names a call that is still ringing on the phone, so an empty log shows that
        // it was dropped for want of a store.
        QVERIFY(rig.driver->log.isEmpty());
    }

    // ---- Actions

    // What is dropped: no command reaches the driver and no state is posted.
    void droppedActions()
    {
        struct Row {
            const char *name;
            QVariantMap userInfo;
            std::function<void(Rig &)> setUp;
        };
        const auto nothing = [](Rig &) {};
        // Declared outside the loop because the row's set-up returns while the end is still held
        // at the driver. It is finished at the bottom of the same round.
        std::shared_ptr<QCoro::Task<void>> ending;  // an end still running
        // The types are strict: the text "true" and the number 1 do not count as an answer, and an
        // id has to be text. The rows below those carry valid values and are dropped for the state
        // of the call or the store.
        const std::vector<Row> rows{
            {"no user info", {}, nothing},
            {"id missing", {{"answer", true}}, nothing},
            {"id not a text", {{"id", 1}, {"answer", true}}, nothing},
            {"answer missing", {{"id", "c1"}}, nothing},
            {"answer a text", {{"id", "c1"}, {"answer", "true"}}, nothing},
            {"answer a number", {{"id", "c1"}, {"answer", 1}}, nothing},
            {"another id", {{"id", "c9"}, {"answer", true}}, nothing},
            {"another id, decline", {{"id", "c9"}, {"answer", false}}, nothing},
            {"signed out", {{"id", "c1"}, {"answer", true}},
             [](Rig &rig) { AppStoreProbe::setPhase(*rig.store, AppStore::Phase::signedOut); }},
            {"answer already requested", {{"id", "c1"}, {"answer", true}},
             [](Rig &rig) {
                 NativeCall call = ringingCall("c1", "300");
                 call.answerRequested = true;
                 rig.setCalls({call});
             }},
            {"being ended", {{"id", "c1"}, {"answer", false}},
             [&ending](Rig &rig) {
                 // Held back before the command starts, so the end cannot complete and the call
                 // stays among those being ended while the action arrives.
                 rig.driver->holdBack.insert("end c1");
                 ending = std::make_shared<QCoro::Task<void>>(rig.phone->perform(phone::CallCommand::end("c1")));
                 QVERIFY(rig.phone->endingCalls().contains("c1"));
                 // Removes the set-up's own command, so what the log holds afterwards can only
                 // come from the tray.
                 rig.driver->log.clear();
             }},
        };
        for (const Row &row : rows) {
            Rig rig;
            rig.idle();
            rig.setCalls({ringingCall("c1", "300")});
            row.setUp(rig);
            settle();
            MacTray tray;
            tray.attach(*rig.store);
            // An accepted answer would set this to true, so starting from false lets the check
            // below show that nothing was begun. The spy is made after the next settle() and
            // misses what this change may post.
            rig.phone->setExpanded(false);
            settle();
            StateSpy spy;
            postAction(row.userInfo);
            settle();
            QVERIFY2(rig.driver->log.isEmpty(), qPrintable(QString(row.name) + ": " + rig.driver->log.join(", ")));
            QVERIFY2(spy.states.isEmpty(), qPrintable(QString(row.name) + ":\n" + describe(spy.states)));
            QVERIFY2(!rig.phone->expanded(), row.name);
            // Lets the held end complete, without which finish() would have nothing to wait for
            // but a command that never returns. It has to be over before this round's rig, which
            // owns the phone, is destroyed.
            rig.driver->releaseAll();
            if (ending)
                phone::test::finish(std::move(*ending));
            ending.reset();
        }
    }

    // An answer: `expanded` is set before the driver gets it, and a state follows it even when the
    // answer fails and nothing changed.
    void answerExpandsAndPostsEvenWhenItFails()
    {
        Rig rig;
        rig.idle();
        rig.setCalls({ringingCall("c1", "300")});
        rig.phone->setExpanded(false);
        settle();
        // Holding the command back opens a window between its arrival at the driver and its
        // failure, in which the order of the steps can be checked.
        rig.driver->holdBack.insert("answer c1");
        rig.driver->failures["answer c1"] = "A chamada já não existe.";
        MacTray tray;
        tray.attach(*rig.store);
        StateSpy spy;
        postAction({{"id", "c1"}, {"answer", true}});
        QVERIFY(!rig.phone->expanded());  // carried out on a later turn
        // Once the driver holds the answer, `expanded` must already be true; set only after the
        // result, it would still be false here.
        QTRY_COMPARE_WITH_TIMEOUT(rig.driver->waiting.count("answer c1"), size_t(1), 5000);
        QVERIFY(rig.phone->expanded());
        settle();
        // The phone has expanded but the state is the same, and the action is not over, so nothing
        // is posted yet.
        QCOMPARE(spy.states.size(), 0);
        rig.driver->release("answer c1");
        QTRY_COMPARE_WITH_TIMEOUT(spy.states.size(), 1, 5000);
        // The failed answer leaves the call ringing, so this equals the state from before. An
        // ordinary change would post nothing; the end of an action posts all the same.
        QCOMPARE(spy.states[0], ringingMap("c1", "300"));
        // The failure's text ends up on the phone and is not part of the tray's state.
        QCOMPARE(rig.phone->error(), std::optional<QString>("A chamada já não existe."));
        settle();
        QCOMPARE(spy.states.size(), 1);
        // One command in all: a failed answer is not tried again.
        QCOMPARE(rig.driver->log, QStringList{"answer c1"});
    }

    // A successful answer and decline: the command, then the state of after it.
    void answerAndDecline_data()
    {
        // "after" is the state once the command has worked: an answered call is current, and a
        // declined one leaves the idle state, as no other call is there.
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QVariantMap>("after");
        QTest::newRow("answer") << true << "answer c1" << stateMap("Em chamada", "phone.fill", true);
        QTest::newRow("decline") << false << "end c1" << stateMap("Telefone ligado", "phone", false);
    }
    void answerAndDecline()
    {
        QFETCH(bool, answer);
        QFETCH(QString, command);
        QFETCH(QVariantMap, after);
        Rig rig;
        rig.idle();
        rig.setCalls({ringingCall("c1", "300")});
        rig.phone->setExpanded(false);
        settle();
        MacTray tray;
        tray.attach(*rig.store);
        // Made after attach(), so the ringing state posted there is not among those checked at the
        // end.
        StateSpy spy;
        postAction({{"id", "c1"}, {"answer", answer}});
        // Waits for the last state and not for a count, because the call's own change and the end
        // of the action may each post one.
        QTRY_VERIFY_WITH_TIMEOUT(!spy.states.isEmpty() && spy.states.back() == after, 5000);
        QCOMPARE(rig.driver->log, QStringList{command});
        // Only an answer opens the phone. Declining leaves it as it was, so the expected value is
        // the action's own flag.
        QCOMPARE(rig.phone->expanded(), answer);
        settle();
        // No state posted after the action may still show the call as ringing, not even one in
        // between.
        for (const QVariantMap &state : spy.states)
            QVERIFY2(!state.contains("incoming"), qPrintable(describe(spy.states)));
    }

    // The process's bridge is one instance.
    void sharedIsOneInstance() { QCOMPARE(&MacTray::shared(), &MacTray::shared()); }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstMacTray)
#include "tst_mac_tray.moc"
