// Commands 1 to 6 without a registrar: validation order and tables of command 1, what a
// refused configuration leaves, and the roaming commands before and after unregistering.
#include "engine_events.h"

#include "engine/velmora_baresip.h"
#include "support/private_network.h"

#include <QTest>

using namespace velmora::test;

namespace {

// The defaults make up an account that is accepted. A test changes just the fields it is about, so
// a refusal can be traced to that change.
struct Fields {
    QByteArray host = "127.0.0.1";
    QByteArray transport = "tls";
    QByteArray domain = "velmora.test";
    QByteArray user = "alice";
    QByteArray authUser = "alice";
    QByteArray password = "alice-secret";
    QByteArray displayName = "Alice";
};

// port 9 (discard): nothing serves TLS there, so nothing registers
int configure(struct velmora_baresip *engine, const Fields &f)
{
    // The strings are passed as pointers into the fields, which stay alive in the caller for the
    // length of the call.
    return velmora_baresip_configure_account(engine, f.host.constData(), 9, f.transport.constData(),
                                             f.domain.constData(), f.user.constData(),
                                             f.authUser.constData(), f.password.constData(),
                                             f.displayName.constData());
}

}  // namespace

// Lets a whole set of fields be one column of a data table.
Q_DECLARE_METATYPE(Fields)

class TstEngineAccount : public QObject {
    Q_OBJECT
private slots:
    void validatesTheAccount_data()
    {
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<int>("expected");
        // Each row starts from fresh default fields and applies its own change, so the rows do not
        // influence one another.
        auto row = [](const char *name, auto change, int expected) {
            Fields f;
            change(f);
            QTest::newRow(name) << f << expected;
        };
        const int ok = 0, inval = VELMORA_EINVAL, proto = VELMORA_EPROTONOSUPPORT, toolong = VELMORA_ENAMETOOLONG;
        row("tls", [](Fields &) {}, ok);
        // The transport name is compared without regard to case; other names are refused with
        // EPROTONOSUPPORT and not EINVAL.
        row("TLS", [](Fields &f) { f.transport = "TLS"; }, ok);
        row("Tls", [](Fields &f) { f.transport = "Tls"; }, ok);
        row("udp", [](Fields &f) { f.transport = "udp"; }, proto);
        row("tcp", [](Fields &f) { f.transport = "tcp"; }, proto);
        row("empty transport", [](Fields &f) { f.transport = ""; }, proto);
        // the transport is checked before anything else
        row("udp and bad host", [](Fields &f) { f.transport = "udp"; f.host = "a b"; }, proto);
        row("host with a space", [](Fields &f) { f.host = "sip velmora"; }, inval);
        row("host with a slash", [](Fields &f) { f.host = "sip/velmora"; }, inval);
        row("empty host", [](Fields &f) { f.host = ""; }, inval);
        // The two escaped bytes are one accented letter in UTF-8. It is refused in a domain, while
        // the display name below may contain such letters.
        row("domain with a non-ASCII letter", [](Fields &f) { f.domain = "velm\xc3\xb3ra.test"; }, inval);
        row("user with a space", [](Fields &f) { f.user = "al ice"; }, inval);
        row("empty user", [](Fields &f) { f.user = ""; }, inval);
        row("empty authentication user", [](Fields &f) { f.authUser = ""; }, inval);
        row("empty password", [](Fields &f) { f.password = ""; }, inval);
        // Of the text fields, the display name is the one that may be empty.
        row("empty display name", [](Fields &f) { f.displayName = ""; }, ok);
        row("display name with spaces and accents", [](Fields &f) { f.displayName = "Jo\xc3\xa3o da Silva"; }, ok);
        row("IPv6 literal host", [](Fields &f) { f.host = "[::1]"; }, ok);
        row("user of every allowed sign", [](Fields &f) { f.user = "+1*2#3._-:"; }, ok);
        // "<sip:" user "@" domain ";transport=tls>" is 21 bytes plus user and domain
        row("address of 767 bytes", [](Fields &f) { f.user = QByteArray(700, 'u'); f.domain = QByteArray(46, 'd'); }, ok);
        // 700 + 47 + 21 makes 768 bytes, one more than the longest address accepted, 700 + 46 + 21
        // = 767. User and domain contain valid letters, so nothing but the length is at fault, and
        // the error is a different one.
        row("address of 768 bytes", [](Fields &f) { f.user = QByteArray(700, 'u'); f.domain = QByteArray(47, 'd'); }, toolong);
        // "sip:" host ":9;transport=tls" is 20 bytes plus the host
        row("proxy of 768 bytes", [](Fields &f) { f.host = QByteArray(748, 'h'); }, toolong);
    }

    // The command's result is checked first, then whether an account exists. Reporting a network
    // change serves as the probe: it gives 0 with an account and ENOENT without one.
    void validatesTheAccount()
    {
        QFETCH(Fields, fields);
        QFETCH(int, expected);
        EngineEvents events;
        // Declared before the engine, which is given its address, so it is destroyed after it. The
        // other tests keep the same order.
        EngineGuard engine(startEngine(&events));
        QCOMPARE(configure(engine.get(), fields), expected);
        // a refused account creates no user agent
        QCOMPARE(velmora_baresip_network_changed(engine.get()), expected == 0 ? 0 : int(VELMORA_ENOENT));
    }

    // Both rows fail in the checks made before the present account is touched, one for the
    // transport and one for the characters.
    void refusedConfigurationKeepsThePreviousAccount_data()
    {
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<int>("expected");
        Fields udp;
        udp.transport = "udp";
        QTest::newRow("transport") << udp << int(VELMORA_EPROTONOSUPPORT);
        Fields space;
        space.user = "a b";
        QTest::newRow("characters") << space << int(VELMORA_EINVAL);
    }

    void refusedConfigurationKeepsThePreviousAccount()
    {
        QFETCH(Fields, fields);
        QFETCH(int, expected);
        EngineEvents events;
        EngineGuard engine(startEngine(&events));
        QCOMPARE(configure(engine.get(), Fields{}), 0);
        QCOMPARE(configure(engine.get(), fields), expected);
        // A result of 0 shows that the first account is still there; ENOENT would mean that the
        // refused one had removed it.
        QCOMPARE(velmora_baresip_network_changed(engine.get()), 0);
    }

    // The counterpart to the test before: the length is checked only after the old account has
    // been given up, so this refusal leaves none.
    void failureAfterTheChecksLeavesNoAccount()
    {
        EngineEvents events;
        EngineGuard engine(startEngine(&events));
        QCOMPARE(configure(engine.get(), Fields{}), 0);
        Fields tooLong;
        // The characters are valid, so the early checks pass. The address then has 760 + 12 + 21 =
        // 793 bytes, over the limit of 767.
        tooLong.user = QByteArray(760, 'u');
        QCOMPARE(configure(engine.get(), tooLong), int(VELMORA_ENAMETOOLONG));
        QCOMPARE(velmora_baresip_reregister(engine.get()), int(VELMORA_ENOENT));
        QCOMPARE(velmora_baresip_network_changed(engine.get()), int(VELMORA_ENOENT));
    }

    void commandsBeforeAnyAccount()
    {
        EngineEvents events;
        EngineGuard engine(startEngine(&events));
        QCOMPARE(velmora_baresip_reregister(engine.get()), int(VELMORA_ENOENT));
        QCOMPARE(velmora_baresip_network_changed(engine.get()), int(VELMORA_ENOENT));
        // Unregistering with nothing registered is a success, unlike the two commands above, which
        // need an account. The path commands below do not need one either.
        QCOMPARE(velmora_baresip_unregister(engine.get()), 0);
        QCOMPARE(velmora_baresip_update_network_path(engine.get(), true, true), 0);
        QCOMPARE(velmora_baresip_clear_path_change(engine.get()), 0);
        // None of these commands may report an event to the host when there is no account.
        QVERIFY(events.lines().isEmpty());
    }

    void unregisteringPausesRoamingUntilTheNextRegistration()
    {
        EngineEvents events;
        EngineGuard engine(startEngine(&events));
        struct velmora_baresip *e = engine.get();
        QCOMPARE(configure(e, Fields{}), 0);
        QCOMPARE(velmora_baresip_network_changed(e), 0);
        QCOMPARE(velmora_baresip_unregister(e), 0);
        // ECANCELED and not ENOENT: the account still exists after unregistering, but roaming is
        // paused for it.
        QCOMPARE(velmora_baresip_network_changed(e), int(VELMORA_ECANCELED));
        // no call: a changed path sends no "netchange", so the pause does not matter here
        QCOMPARE(velmora_baresip_update_network_path(e, true, true), 0);
        // The path update was accepted but did not end the pause. Registering again does, as the
        // next two lines show.
        QCOMPARE(velmora_baresip_network_changed(e), int(VELMORA_ECANCELED));
        QCOMPARE(velmora_baresip_reregister(e), 0);
        QCOMPARE(velmora_baresip_network_changed(e), 0);
        QCOMPARE(velmora_baresip_clear_path_change(e), 0);
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstEngineAccount)
#include "tst_engine_account.moc"
