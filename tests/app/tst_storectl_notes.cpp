// velmora-storectl's call-note, number-context and transfer commands (the program named by
// VELMORA_STORECTL): signed in against the service double with the kamailio fixture's alice as
// the SIP account, the drafts in gnome-keyring, sipp as the peers. Runs in a private network
// namespace with a veth link carrying the default route.
#include "storectl_rig.h"

#include "api/client/client_rig.h"
#include "engine/call_rig.h"
#include "engine/sipctl_process.h"
#include "telephony/sipp_uas.h"

#include "platform/user_defaults.h"
#include "storage/keychain_store.h"
#include "storage/secret_service_backend.h"
#include "storage/session_vault.h"
#include "support/child_process.h"
#include "support/kamailio_fixture.h"
#include "support/keyring_fixture.h"
#include "support/private_network.h"
#include "support/pulse_fixture.h"
#include "support/service_double.h"
#include "support/sipp_runner.h"
#include "support/temp_env.h"
#include "support/test_pki.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace velmora;
using namespace velmora::test;

namespace {

const QString kService = storectlKeychainService;
// The leading plus is an operator in a regular expression and has to be escaped in the patterns
// below.
const QString gatewayNumber = QStringLiteral("+351912345678");

// The time is the same for every note, so notes differ only in id and text.
QJsonObject noteJson(qint64 id, const QString &text)
{
    return {{"id", id}, {"note", text}, {"createdAtIso", "2026-12-31T10:00:00Z"}};
}

// A run of velmora-storectl over a configuration and data folder that outlive it.
struct Storectl {
    // Made once per object and not per start, so a second start() finds the settings and data of
    // the first.
    QString config = makeTempDir("velmora-storectl-config");
    QString data = makeTempDir("velmora-storectl-data");
    // Null until start(), so run(), quit() and output() may be called only after it.
    std::unique_ptr<SipctlProcess> process;

    // The keychain's first-run reset counts as done, and a session of an earlier run is there.
    void prepare()
    {
        markStorectlInstalled(config);
        storeStorectlSession(config);
    }

    bool start()
    {
        // Drops the process of an earlier run together with its lines. Line indexes from before a
        // restart mean nothing afterwards, and a line found then was printed by the new run.
        process = std::make_unique<SipctlProcess>();
        return startStorectl(*process, config, data);
    }

    // Sends a command and waits for its "done" line; the index of the first line after it was sent.
    int run(const QString &command, const QString &done, int timeoutMs = 10000)
    {
        // Taken before the command is sent, so the wait skips an equal "done" line of an earlier
        // command: with 40 lines printed, the search begins at index 40. Callers pass this index
        // on to look only at what the command printed.
        const int from = int(process->lines().size());
        process->send(command.toUtf8());
        // Gives -1 when the line does not come in time. A "done" line only says that the command
        // ended; one that failed prints it too, after an "error" line.
        return process->waitForLine("done " + done, timeoutMs, from) ? from : -1;
    }

    bool quit()
    {
        // The process object stays after the program has ended, so its output can still be
        // searched.
        process->send("quit");
        const int code = process->finish(15000);
        if (code != 0)
            qWarning("velmora-storectl ended with %d:\n%s\n%s", code, qPrintable(output()),
                     process->errors().constData());
        return code == 0;
    }

    QString output() { return process->lines().join('\n'); }
};

}  // namespace

// Every test gets a new service double, SIP server and sound server, and drives storectl by
// commands and printed lines. The surroundings and the keychain are set up once for all tests, so
// what a test stores there has to be cleared before the next one.
class TstStorectlNotes : public QObject {
    Q_OBJECT

    KeyringFixture keyring;
    // Held by pointer so that init() can make new ones and cleanup() can end them at a chosen
    // moment.
    std::unique_ptr<ServiceDouble> service;
    std::unique_ptr<KamailioFixture> kamailio;
    std::unique_ptr<PulseFixture> pulse;

    // The session, alice's account, one past call in the history and an empty rest.
    void serve()
    {
        service->on("GET", "/api/mobile/v1/auth/me", ServiceDouble::Reply::json(200, storectlMeBody()));
        // The body is built from the running fixture, so kamailio has to be started before serve()
        // is called.
        service->on("GET", "/api/mobile/v1/sip/credentials", ServiceDouble::Reply::json(200, storectlCredentialsBody(*kamailio)));
        // The call has two ids: commands name it by "h1", while drafts and saved notes carry
        // "central-9".
        service->on("GET", "/api/telephony/calls/history-bootstrap",
                    ServiceDouble::Reply::json(
                        200, {{"recents", QJsonArray{QJsonObject{{"id", "h1"},
                                                                 {"canonicalCallId", "central-9"},
                                                                 {"whenIso", "2026-12-30T10:00:00Z"},
                                                                 {"direction", "out"},
                                                                 {"number", gatewayNumber}}}}}));
    }

    // Signed in and registered; false with the reason in `why`.
    bool startSignedIn(Storectl &ctl, QString *why)
    {
        // On failure the reason goes into `why`, which is left alone on success.
        if (!ctl.start()) {
            *why = "velmora-storectl did not start";
            return false;
        }
        // The waits follow each other, 15 and then 20 seconds at most, and the second is skipped
        // when the first fails. Both lines may already be there, as the wait also looks at lines
        // printed earlier.
        if (!ctl.process->waitForLine("phase signedIn", 15000) ||
            !ctl.process->waitForLine("registration registered", 20000)) {
            *why = "not signed in and registered:\n" + ctl.output();
            return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(setUpStorectlSurroundings(keyring, &error), qPrintable(error));
    }

    void init()
    {
        // A draft or session left by the test before would otherwise show up in this one's lists.
        clearStorectlKeychain();
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
        kamailio = std::make_unique<KamailioFixture>();
        pulse = std::make_unique<PulseFixture>();
        QString error;
        QVERIFY2(kamailio->start(&error), qPrintable(error));
        QVERIFY2(pulse->start(&error), qPrintable(error));
        // Last, because it needs the fixture started above; no program is running yet that could
        // ask too early.
        serve();
    }

    void cleanup()
    {
        // In the reverse order of init(). The test's own Storectl is gone by now, so no client
        // loses its servers while it runs.
        pulse.reset();
        kamailio.reset();
        service.reset();
    }

    // A call to the gateway's number, hung up by sipp: one draft with the number and the call's
    // key, selected and in the keychain; the next run lists it again, edits and saves it; a
    // past call's draft and saved notes.
    void aCallHungUpByThePeerLeavesADraft()
    {
        Storectl ctl;
        ctl.prepare();
        QString why;
        QVERIFY2(startSignedIn(ctl, &why), qPrintable(why));

        SippRunner gateway;
        // Takes the port to which kamailio sends calls for outside numbers. With "-m 1" sipp ends
        // after one call, which lets wait() below return its result.
        QVERIFY(gateway.start("uas_hangs_up.xml",
                              {"-i", "127.0.0.1", "-p", QString::number(kamailio->gatewayPort()), "-mi", "127.0.0.1",
                               "-mp", QString::number(freeSippPort(4)), "-m", "1"},
                              30000));
        // A started process has not necessarily opened its port yet, and a call sent before that
        // would find nobody there.
        QVERIFY(waitUntil([&] { return udpBound(kamailio->gatewayPort()); }, 5000));
        ctl.process->send(("dial " + gatewayNumber).toUtf8());
        const QString active = ctl.process->waitForMatch(QRegularExpression("^call (\\S+) active$"), 15000);
        QVERIFY2(!active.isEmpty(), qPrintable(ctl.output()));
        const QString callId = active.split(' ')[1];
        // The fields are draft id, call id, number, state and text. The pattern ends right after
        // the last separator, so the new draft has to be empty. Call id and number are escaped
        // because they are data and not pattern.
        const QString note = ctl.process->waitForMatch(
            QRegularExpression("^note ([0-9A-F-]{36}) \\| " + QRegularExpression::escape(callId) + " \\| " +
                               QRegularExpression::escape(gatewayNumber) + " \\| open \\| $"),
            15000);
        QVERIFY2(!note.isEmpty(), qPrintable(ctl.output()));
        const QString draftId = note.split(' ')[1];
        // Looked up without waiting, so the selection has to be printed by the time the draft is
        // listed.
        QVERIFY2(ctl.process->indexOf("note-selected " + draftId) >= 0, qPrintable(ctl.output()));
        QVERIFY2(ctl.process->waitForLine("call " + callId + " -", 10000), qPrintable(ctl.output()));
        const SippResult result = gateway.wait();
        QVERIFY2(result.exitCode == 0, qPrintable(sippFailure(result)));
        // Written to the keychain right after the list line is printed.
        storage::VelmoraKeychainStore keychain(kService, std::make_shared<storage::SecretServiceBackend>());
        // The program writes from its own process, so the item is polled. A missing item reads as
        // an empty optional, which is checked before its content.
        QVERIFY(waitUntil(
            [&] {
                const std::optional<QByteArray> stored = keychain.read(QStringLiteral("call-note-drafts-v1-42-7"));
                return stored && stored->contains(draftId.toUtf8());
            },
            5000));
        // The double space and the accented letters have to pass unchanged through the command
        // line, the keychain and the later request.
        QVERIFY(ctl.run("note-text " + draftId + " ligar  amanhã às 9h", "note-text") >= 0);
        QVERIFY2(ctl.process->indexOf("note " + draftId + " | " + callId + " | " + gatewayNumber +
                                      " | open | ligar  amanhã às 9h") >= 0,
                 qPrintable(ctl.output()));
        // The first run has to end before the next one opens the same folders and keychain.
        QVERIFY(ctl.quit());

        // The next run over the same keychain applies the same session and lists the draft.
        QVERIFY2(startSignedIn(ctl, &why), qPrintable(why));
        // The same id, call, number and text as before the restart. The new process starts with no
        // lines, so this one cannot come from the first run.
        const QString line = "note " + draftId + " | " + callId + " | " + gatewayNumber + " | open | ligar  amanhã às 9h";
        QVERIFY2(ctl.process->waitForLine(line, 5000), qPrintable(ctl.output()));

        // Set only now, so up to here the service had no answer prepared for a saved note.
        service->on("POST", "/api/telephony/calls/notes", ServiceDouble::Reply::json(200, {{"ok", true}}));
        int from = ctl.run("note-save " + draftId, "note-save");
        QVERIFY2(from >= 0, qPrintable(ctl.output()));
        QVERIFY(ctl.process->indexOf("note-notice Nota guardada e partilhada com a equipa.", from) >= 0);
        // A saved draft leaves the list.
        QVERIFY(ctl.process->indexOf("notes 0", from) >= 0);
        const QList<ServiceDouble::Request> posts = service->requests("POST", "/api/telephony/calls/notes");
        // One save makes one request. It names the draft by the id it got in the first run, so
        // that id has to survive the restart.
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts[0].json().value("note").toString(), QStringLiteral("ligar  amanhã às 9h"));
        QCOMPARE(posts[0].json().value("clientNoteId").toString(), draftId);
        QCOMPARE(posts[0].json().value("callId").toString(), callId);

        // A past call: its draft (closed blank, so gone) and the notes the service keeps.
        from = ctl.run("note-open h1", "note-open");
        QVERIFY(from >= 0);
        // The two backslashes put one in front of the number and so escape its plus: the pattern
        // reads \+351912345678. The search starts at `from`, since the output already holds lines
        // of the other draft.
        QVERIFY2(ctl.process->waitForMatch(QRegularExpression("^note \\S+ \\| central-9 \\| \\" + gatewayNumber +
                                                              " \\| open \\| $"),
                                           2000, from)
                     .size(),
                 qPrintable(ctl.output()));
        // A draft closed without text is dropped, so the count returns to 0 and nothing stays
        // selected.
        from = ctl.run("note-close", "note-close");
        QVERIFY(ctl.process->indexOf("notes 0", from) >= 0);
        QVERIFY(ctl.process->indexOf("note-selected -", from) >= 0);

        // The entry has to carry central-9, the id under which the notes are reported below.
        service->on("GET", "/api/telephony/calls/contact-history",
                    ServiceDouble::Reply::json(200, {{"calls", QJsonArray{}},
                                                     {"targetCall", QJsonObject{{"callId", "central-9"},
                                                                                {"notes", QJsonArray{noteJson(4, "cliente satisfeito")}}}}}));
        from = ctl.run("saved-notes h1", "saved-notes");
        QVERIFY2(from >= 0, qPrintable(ctl.output()));
        // The last number is the count of notes: one here, listed in the line that follows.
        QVERIFY(ctl.process->indexOf("saved-notes central-9 1", from) >= 0);
        QVERIFY(ctl.process->indexOf("saved-note 4 | cliente satisfeito", from) >= 0);
        // An unknown id still ends with the "done" line, so the error has to be looked for
        // separately.
        from = ctl.run("note-save 00000000-0000-0000-0000-000000000000", "note-save");
        QVERIFY(ctl.process->indexOf("error unknown draft: 00000000-0000-0000-0000-000000000000", from) >= 0);
        QVERIFY(ctl.quit());
        QVERIFY(!ctl.process->all().contains("alice-secret"));
    }

    // With a call up: its number context; the transfer sheet's targets; then a transfer to a
    // directory user at "77<sipp port>": the directory reloaded, the call held (re-INVITE) and
    // the consultation's INVITE at that peer.
    void theCallScreenContextAndTransfer()
    {
        const quint16 targetPort = freeSippPort(1);
        // The number leads to the sipp on that port: port 40000 gives 7740000.
        const QString targetNumber = QStringLiteral("77%1").arg(targetPort);
        service->on("GET", "/api/directory",
                    ServiceDouble::Reply::json(
                        200, {{"users", QJsonArray{QJsonObject{{"id", 11},
                                                               {"name", "Bruno"},
                                                               {"extensions", QJsonArray{QJsonObject{{"number", targetNumber}}}},
                                                               {"presence", QJsonObject{{"effectiveState", "disponivel"}}}}}}}));
        Storectl ctl;
        ctl.prepare();
        QString why;
        QVERIFY2(startSignedIn(ctl, &why), qPrintable(why));

        // Filled by startOneCallUas, so it can be read only after that call.
        QString peerNumber;
        auto peer = startOneCallUas("uas_answer.xml", &peerNumber);
        QVERIFY(peer);
        ctl.process->send(("dial " + peerNumber).toUtf8());
        const QString active = ctl.process->waitForMatch(QRegularExpression("^call (\\S+) active$"), 15000);
        QVERIFY2(!active.isEmpty(), qPrintable(ctl.output()));
        const QString callId = active.split(' ')[1];

        // Set after the peer is there, because the answer repeats its number.
        service->on("GET", "/api/telephony/calls/number-context",
                    ServiceDouble::Reply::json(200, {{"number", peerNumber},
                                                     {"recentNotes", QJsonArray{noteJson(1, "a"), noteJson(2, "b")}}}));
        int from = ctl.run("context " + callId, "context");
        QVERIFY2(from >= 0, qPrintable(ctl.output()));
        // The 2 is the number of recent notes in the answer above.
        QVERIFY2(ctl.process->indexOf("context " + callId + " " + peerNumber + " 2", from) >= 0, qPrintable(ctl.output()));

        from = ctl.run("transfer-open", "transfer-open");
        QVERIFY(from >= 0);
        // The target comes from the directory: the extension's number and then the user's name.
        QVERIFY2(ctl.process->indexOf("transfer-target " + targetNumber + " | Bruno", from) >= 0, qPrintable(ctl.output()));
        QVERIFY(ctl.process->indexOf("transfer-loading false", from) >= 0);
        from = ctl.run("transfer-close", "transfer-close");
        // Closing the sheet empties its list, so the transfer below starts without loaded targets.
        QVERIFY(ctl.process->indexOf("transfer-targets 0", from) >= 0);

#ifndef STORECTL_HAS_HOLD_FLOW
        // Ends the call and the program before skipping. The peer's sipp serves one call and then
        // ends, so its wait() returns once the call is over.
        ctl.run("end " + callId, "end");
        QVERIFY(ctl.quit());
        peer->wait();
        QSKIP("the coordinator of this build has no hold flow yet: the transfer's hold is not sent");
#endif
        SippRunner target;
        // Nothing has called this port yet: opening the sheet only lists the target.
        QVERIFY(target.start("uas_answer.xml",
                             {"-i", "127.0.0.1", "-p", QString::number(targetPort), "-mi", "127.0.0.1", "-mp",
                              QString::number(freeSippPort(4)), "-m", "1"},
                             30000));
        QVERIFY(waitUntil([&] { return udpBound(targetPort); }, 5000));
        // Counted right before the transfer, so loads made at sign-in or by the sheet do not
        // matter: whatever the count, it has to grow by exactly one.
        const qsizetype loads = service->requests("GET", "/api/directory").size();
        from = ctl.run("transfer " + targetNumber, "transfer", 20000);
        QVERIFY2(from >= 0, qPrintable(ctl.output()));
        const QList<ServiceDouble::Request> directory = service->requests("GET", "/api/directory");
        QCOMPARE(directory.size(), loads + 1);
        QCOMPARE(directory.last().target, QByteArray("/api/directory?tenant=acme"));
        QVERIFY2(ctl.process->indexOf("call " + callId + " held", from) >= 0, qPrintable(ctl.output()));
        // Splitting gives one piece more than there are matches, so three pieces mean at least two
        // INVITE requests: the one that set up the call and the one that put it on hold. The
        // "sip:" keeps out CSeq header lines, which also hold the word INVITE.
        QVERIFY2(peer->messageLog().split("INVITE sip:").size() >= 3, qPrintable(peer->messageLog()));
        QVERIFY2(waitUntil([&] { return target.messageLog().contains("INVITE sip:"); }, 10000),
                 qPrintable(ctl.output()));
        // Searched from `from`, because the first call's own "active" line lies before it.
        const QString consultation = ctl.process->waitForMatch(QRegularExpression("^call (\\S+) active$"), 10000, from);
        QVERIFY2(!consultation.isEmpty(), qPrintable(ctl.output()));
        // The two calls are separate, so each is ended by its own id, the consultation before the
        // held call.
        ctl.run("end " + consultation.split(' ')[1], "end");
        ctl.run("end " + callId, "end");
        QVERIFY(ctl.quit());
        // Exit code 0 means that sipp's one call ran through its whole scenario. It is read after
        // the program has quit, when neither call can still be open.
        QCOMPARE(target.wait().exitCode, 0);
        QCOMPARE(peer->wait().exitCode, 0);
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstStorectlNotes)
#include "tst_storectl_notes.moc"
