// Push token registration: enable with its session check and 12 s wait, tokens as records,
// the registration-change posts, disable with the coordinator's sign-out, the VoIP token
// entries, the token environment and the notification permission relay.
#include "push_rig.h"

#include "platform/serial_queue.h"
#include "telephony/resource_bundle.h"
#include "telephony/telephony_error.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QTest>

using namespace velmora;
using namespace velmora::push;
using velmora::test::EnableOutcome;
using velmora::test::FakePushRegistry;
using velmora::test::PostRecorder;
using velmora::test::PushRig;

namespace {

// The texts are written out here instead of being asked of the error class, so errorTexts()
// notices a changed wording and the other tests can compare against them.
const QString kNotAuthenticated = QStringLiteral("O registo de notificações exige uma sessão móvel autenticada.");
const QString kNoToken =
    QStringLiteral("Nenhum token APNs está disponível. Confirma as capacidades e o perfil de assinatura.");
const QString kChanged = QString::fromLatin1(VelmoraPushService::registrationChangedName);

// Keeps the order of the records, so comparing the result also checks the order in which the
// service hands its tokens out.
QStringList purposesOf(const QList<VelmoraPushTokenRecord> &records)
{
    QStringList purposes;
    for (const VelmoraPushTokenRecord &record : records)
        purposes.append(record.value("purpose").toString());
    return purposes;
}

}  // namespace

// Each test builds its own PushRig and drives the service by hand: settle() lets queued work run,
// fireScheduled() runs the recorded time-outs, and the fake application and registry record what
// the service asks of them. The 12 seconds therefore never pass in real time.
class TstPushRegistration : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test::isolateUserDefaults(); }

    void errorTexts()
    {
        QCOMPARE(VelmoraPushRegistrationError::notAuthenticated().localizedDescription(), kNotAuthenticated);
        QCOMPARE(VelmoraPushRegistrationError::noToken().localizedDescription(), kNoToken);
        // The missing purposes are listed in the text, separated by a comma and a space.
        QCOMPARE(VelmoraPushRegistrationError::missingPurposes({"notifications", "voip"}).localizedDescription(),
                 QStringLiteral("Faltam tokens APNs obrigatórios: notifications, voip."));
    }

    void enableRefusedWithoutAValidSession_data()
    {
        QTest::addColumn<QString>("refreshExpiresAt");  // empty: nobody signed in
        QTest::addColumn<bool>("reset");                // the keychain's first-run reset done
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("refused");
        // Expiry times are accepted with and without fractional seconds; this row and the next
        // keep both forms working.
        QTest::newRow("valid") << "2099-01-01T00:00:00.123Z" << true << false << false;
        QTest::newRow("valid without fraction") << "2099-01-01T00:00:00Z" << true << false << false;
        QTest::newRow("no session") << "" << true << false << true;
        QTest::newRow("expired") << "2001-01-01T00:00:00Z" << true << false << true;
        // A time that can't be read is refused just as an expired one is.
        QTest::newRow("unparsable") << "next week" << true << false << true;
        // The expiry lies far in the future, so the missing reset is the only ground for refusal.
        QTest::newRow("reset not done") << "2099-01-01T00:00:00Z" << false << false << true;
        QTest::newRow("device offline") << "2099-01-01T00:00:00Z" << true << true << true;
    }

    void enableRefusedWithoutAValidSession()
    {
        QFETCH(QString, refreshExpiresAt);
        QFETCH(bool, reset);
        QFETCH(bool, offline);
        QFETCH(bool, refused);
        PushRig rig;
        // Writes the session item straight into the keychain, bypassing signIn(), so the item
        // exists while the reset has not been done.
        if (!reset)  // a session left in the keychain, the first-run reset not run in this process
            rig.put("mobile-session-v1", "{\"refreshExpiresAt\":\"" + refreshExpiresAt.toUtf8() + "\"}");
        else if (!refreshExpiresAt.isEmpty())
            rig.signIn(refreshExpiresAt);
        rig.availability.setOffline(offline, "dev-1");

        EnableOutcome outcome;
        rig.service->enableRegistration(outcome.completion());
        QVERIFY(!outcome.called);  // always queued
        PushRig::settle();
        // A refusal must leave no trace: registration stays disabled, the generation stays 0 and
        // no time-out is scheduled.
        if (refused) {
            QVERIFY(outcome.called);
            QCOMPARE(outcome.error, kNotAuthenticated);
            QVERIFY(!rig.service->registrationEnabled());
            QCOMPARE(rig.service->registrationGeneration(), 0);
            QVERIFY(rig.scheduled.empty());
            if (!reset)  // the session check never runs the first-run reset itself
                QVERIFY(rig.item("mobile-session-v1"));
        } else {
            // Accepted, but not finished: the completion stays open until both tokens arrive or
            // the time-out fires.
            QVERIFY(!outcome.called);
            QVERIFY(rig.service->registrationEnabled());
        }
    }

    void enableEndsWithNoTokenAfterTwelveSeconds()
    {
        PushRig rig;
        rig.signIn();
        EnableOutcome outcome;
        rig.service->enableRegistration(outcome.completion());
        PushRig::settle();
        QVERIFY(!outcome.called);
        QCOMPARE(rig.app->registrations, 1);
        // The rig records the time-out and its delay instead of starting a timer, so the delay can
        // be checked and then fired at once.
        QCOMPARE(rig.scheduled.size(), std::size_t(1));
        QCOMPARE(rig.scheduled.front().delay, std::chrono::milliseconds(12000));
        rig.fireScheduled();
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.error, kNoToken);
        // The time-out must also remove its waiter; one left behind could be completed a second
        // time by a later token.
        QCOMPARE(rig.service->registrationWaiterCount(), std::size_t(0));
    }

    void enableWithOnlyTheNotificationTokenMissesVoip()
    {
        PushRig rig;
        rig.signIn();
        EnableOutcome outcome;
        rig.service->enableRegistration(outcome.completion());
        PushRig::settle();
        rig.service->didRegisterForRemoteNotifications(QByteArray("\x01\x02", 2));
        // One token is not enough to complete. When the time-out fires, the error depends on what
        // has arrived: nothing gives the no-token text, a partial set names the purposes still
        // missing.
        QVERIFY(!outcome.called);
        rig.fireScheduled();
        QCOMPARE(outcome.error, QStringLiteral("Faltam tokens APNs obrigatórios: voip."));
    }

    void enableWithBothTokensCompletesAtOnce()
    {
        PushRig rig;
        rig.signIn();
        EnableOutcome first;
        rig.service->enableRegistration(first.completion());
        PushRig::settle();
        rig.service->didRegisterForRemoteNotifications(QByteArray("\xaa", 1));
        auto registry = std::make_shared<FakePushRegistry>();
        // The second token completes the waiting call from within this call; there is no settle()
        // before the check below.
        rig.service->updateVoipCredentials(registry, QByteArray("\xbb", 1), pushTypeVoIP);
        QVERIFY(first.called);  // the VoIP token completed the set
        // The VoIP record comes first although the notification token arrived first, so the order
        // is fixed and not that of arrival.
        QCOMPARE(purposesOf(first.records), (QStringList{"voip", "notifications"}));

        // With both tokens already held, the second call needs no new token and no time-out, just
        // the queued step that settle() runs.
        EnableOutcome second;
        rig.service->enableRegistration(second.completion());
        PushRig::settle();
        QVERIFY(second.called);
        QCOMPARE(second.error, QString());
        QCOMPARE(purposesOf(second.records), (QStringList{"voip", "notifications"}));
        // Tokens become lowercase hexadecimal text: the byte 0xbb gives "bb".
        QCOMPARE(second.records.first(), VelmoraPushService::tokenRecord("bb", "voip", "production"));
        QCOMPARE(rig.app->registrations, 1);  // requested only while the token was missing
        // The late time-outs find no waiter.
        rig.fireScheduled();
        // The counts, not just the flags, show that each completion ran exactly once.
        QCOMPARE(first.calls, 1);
        QCOMPARE(second.calls, 1);
    }

    void enablingTwiceBumpsTheGenerationOnce()
    {
        PushRig rig;
        rig.signIn();
        EnableOutcome a, b;
        // Both calls are made before any queued work runs. The second finds registration already
        // enabled, so the generation stays at 1, but it still gets its own waiter and its own
        // answer.
        rig.service->enableRegistration(a.completion());
        rig.service->enableRegistration(b.completion());
        PushRig::settle();
        QCOMPARE(rig.service->registrationGeneration(), 1);
        QCOMPARE(rig.service->registrationWaiterCount(), std::size_t(2));
        rig.fireScheduled();
        QCOMPARE(a.error, kNoToken);
        QCOMPARE(b.error, kNoToken);
    }

    void deviceTokens()
    {
        PushRig rig;
        rig.signIn();
        PostRecorder posts(kChanged);
        // Disabled: not kept, the application is told to unregister, nothing posted.
        rig.service->didRegisterForRemoteNotifications(QByteArray("\x00\xab\x10", 3));
        QVERIFY(!rig.service->notificationToken());
        QCOMPARE(rig.app->unregistrations, 1);

        EnableOutcome outcome;
        rig.service->enableRegistration(outcome.completion());
        PushRig::settle();
        rig.service->didRegisterForRemoteNotifications(QByteArray("\x00\xab\x10", 3));
        // The same token delivered again is not a change, so a single post is expected below.
        rig.service->didRegisterForRemoteNotifications(QByteArray("\x00\xab\x10", 3));
        // Two digits per byte, zeros kept: 00, ab and 10 give "00ab10".
        QCOMPARE(*rig.service->notificationToken(), QString("00ab10"));
        QCOMPARE(posts.posts.size(), std::size_t(1));
        // The post carries the service itself as its object; the comparison is by address.
        QCOMPARE(posts.posts.front().object, static_cast<const void *>(rig.service.get()));
        const QVariantList tokens = posts.posts.front().userInfo.value("tokens").toList();
        QCOMPARE(tokens.size(), 1);
        QCOMPARE(tokens.first().toMap(), VelmoraPushService::tokenRecord("00ab10", "notifications", "production"));
        // The key is left out when nothing was invalidated, not sent as an empty list.
        QVERIFY(!posts.posts.front().userInfo.contains("invalidatedPurposes"));
    }

    void voipTokenEntries()
    {
        PushRig rig;
        rig.signIn();
        auto registry = std::make_shared<FakePushRegistry>();
        PostRecorder posts(kChanged);

        // Disabled: the registry stops receiving VoIP pushes; nothing stored.
        rig.service->updateVoipCredentials(registry, QByteArray("\x01", 1), pushTypeVoIP);
        QVERIFY(!rig.service->voipToken());
        // The fake keeps each set of push types it is given; an empty set means the registry is to
        // deliver none.
        QCOMPARE(registry->desired.size(), std::size_t(1));
        QVERIFY(registry->desired.front().isEmpty());

        EnableOutcome outcome;
        rig.service->enableRegistration(outcome.completion());
        PushRig::settle();
        // Credentials of another push type are ignored even while registration is enabled.
        rig.service->updateVoipCredentials(registry, QByteArray("\x01", 1), "PKPushTypeFileProvider");
        QVERIFY(!rig.service->voipToken());
        rig.service->updateVoipCredentials(registry, QByteArray("\x01", 1), pushTypeVoIP);
        rig.service->updateVoipCredentials(registry, QByteArray("\x01", 1), pushTypeVoIP);
        QCOMPARE(*rig.service->voipToken(), QString("01"));
        QCOMPARE(posts.posts.size(), std::size_t(1));
        // The same token resolves the waiters again: the notification token completes the set.
        rig.service->didRegisterForRemoteNotifications(QByteArray("\x02", 1));
        QVERIFY(outcome.called);

        // Emptied so that the count below covers the invalidation's post alone.
        posts.posts.clear();
        // Invalidating drops the token, records the purpose in the store and posts once. That post
        // carries both the tokens still valid and the purposes now invalid.
        rig.service->invalidateVoipToken(pushTypeVoIP);
        QVERIFY(!rig.service->voipToken());
        QCOMPARE(rig.service->invalidationStore().purposes(), QStringList{"voip"});
        QCOMPARE(posts.posts.size(), std::size_t(1));
        QCOMPARE(posts.posts.front().userInfo.value("invalidatedPurposes").toStringList(), QStringList{"voip"});
        QCOMPARE(posts.posts.front().userInfo.value("tokens").toList().size(), 1);  // the notification token
    }

    void disableSignsTheCoordinatorOut_data()
    {
        QTest::addColumn<bool>("logoutFails");
        QTest::newRow("signed out") << false;
        QTest::newRow("sign-out fails") << true;
    }

    void disableSignsTheCoordinatorOut()
    {
        QFETCH(bool, logoutFails);
        PushRig rig;
        rig.signIn();
        auto registry = std::make_shared<FakePushRegistry>();
        // Disabling has no registry argument, unlike the credential calls, so the service must
        // hold one for its push types to be emptied.
        rig.service->pushRegistry = registry;
        EnableOutcome outcome;
        rig.service->enableRegistration(outcome.completion());
        PushRig::settle();
        // One token alone leaves the enable call waiting, so disabling has an open waiter to end.
        // It must end with the not-authenticated error checked below.
        rig.service->didRegisterForRemoteNotifications(QByteArray("\x02", 1));
        VelmoraPushPayload payload = *VelmoraPushPayload::decode({{"schemaVersion", "1"}, {"eventId", "e1"},
                                                                   {"type", "incoming"}, {"callId", "c1"},
                                                                   {"tenantId", "t1"}, {"extension", "201"},
                                                                   {"occurredAt", "x"}});
        // Stores a pending event and waits until it is written. Checking that the item exists now
        // gives its absence after disabling a meaning.
        rig.service->pendingStore().update([&](VelmoraPendingPushState &s) { return s.apply(payload); });
        QVERIFY(rig.service->pendingStore().drain(std::chrono::milliseconds(5000)));
        QVERIFY(rig.item("pending-push-events-v1"));

        bool loggedOut = false;
        // The captures of a coroutine lambda live in the lambda object, not in the coroutine, so
        // the object it is called through must stay alive until the sleep has ended.
        rig.service->coordinatorLogout = [&loggedOut, logoutFails]() -> QCoro::Task<void> {
            // The pause makes the sign-out really suspend. A disable that reported back without
            // awaiting it would find loggedOut still false in the first row.
            co_await QCoro::sleepFor(std::chrono::milliseconds(30));
            if (logoutFails)
                throw VelmoraTelephonyError::actionFailed();
            loggedOut = true;
        };
        bool disabled = false;
        QString disableError;
        // The error is null on success. An exception_ptr can't be inspected directly, so it is
        // rethrown and caught to reach its text.
        rig.service->disableRegistration([&](std::exception_ptr error) {
            disabled = true;
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const VelmoraTelephonyError &e) {
                    disableError = e.localizedDescription();
                }
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(disabled, 5000);
        QCOMPARE(loggedOut, !logoutFails);
        QCOMPARE(disableError, logoutFails ? VelmoraTelephonyError::actionFailed().localizedDescription() : QString());
        // From here on the checks are the same for both rows: a failed sign-out is reported, but
        // the waiter is still ended, the tokens dropped and the pending events removed.
        QCOMPARE(outcome.error, kNotAuthenticated);
        QVERIFY(!rig.service->registrationEnabled());
        // Enabling made it 1 and disabling raises it again, so work begun under the earlier number
        // can be told apart.
        QCOMPARE(rig.service->registrationGeneration(), 2);
        QVERIFY(!rig.service->notificationToken());
        QVERIFY(registry->desired.back().isEmpty());
        QCOMPARE(rig.app->unregistrations, 1);
        // The pending events must be gone both from the store's memory and from the keychain.
        QCOMPARE(rig.service->pendingStore().snapshot(), VelmoraPendingPushState());
        QVERIFY(!rig.item("pending-push-events-v1"));
        // Disabled: no registration-change post.
        PostRecorder posts(kChanged);
        rig.service->postRegistrationChanged({"voip"});
        QVERIFY(posts.posts.empty());
    }

    void recordValidity_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<QString>("purpose");  // empty: invalid
        // The base record is valid and each row spoils one field. "sandbox" is accepted while
        // "development" is not: the word from the profile must be translated before it goes into a
        // record.
        const QVariantMap ok = VelmoraPushService::tokenRecord("ab", "voip", "sandbox");
        auto with = [ok](const QString &key, const QVariant &value) {
            QVariantMap r = ok;
            r.insert(key, value);
            return r;
        };
        QTest::newRow("valid") << ok << "voip";
        QTest::newRow("development") << with("environment", "development") << "";
        QTest::newRow("empty value") << with("value", "") << "";
        QTest::newRow("other provider") << with("provider", "fcm") << "";
        QTest::newRow("purpose not text") << with("purpose", 3) << "";
    }

    void recordValidity()
    {
        QFETCH(QVariantMap, record);
        QFETCH(QString, purpose);
        QCOMPARE(VelmoraPushService::validPurpose(record).value_or(QString()), purpose);
        PushRig rig;
        // An invalid record counts as no token at all, so both purposes are missing. The valid one
        // covers "voip" and leaves "notifications".
        const QStringList missing =
            purpose.isEmpty() ? QStringList{"notifications", "voip"} : QStringList{"notifications"};
        QCOMPARE(rig.service->missingPurposes({record}), missing);
    }

    void apnsEnvironment_data()
    {
        QTest::addColumn<QByteArray>("profile");  // empty: no profile
        QTest::addColumn<QString>("environment");  // empty: none
        // Imitates a signed profile: binary bytes in front of an XML property list. The explicit
        // length of 13 covers the two leading bytes and the 11 characters of text. The environment
        // sits inside the Entitlements dictionary, so a reader must find the list's start and go
        // one level down.
        const QByteArray head = QByteArray("\x30\x82signed-junk", 13) +
                                "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Name</key><string>x</string>"
                                "<key>Entitlements</key><dict><key>get-task-allow</key><true/>"
                                "<key>aps-environment</key><string>";
        const QByteArray tail = "</string></dict></dict></plist>\x00\x01trailer";
        // "Development" is translated to "sandbox", while "production" keeps its name; any other
        // word gives no environment rather than a default.
        QTest::newRow("Development") << head + "Development" + tail << "sandbox";
        QTest::newRow("production") << head + "production" + tail << "production";
        QTest::newRow("unknown") << head + "staging" + tail << "";
        QTest::newRow("no profile") << QByteArray() << "";
        // The value itself is complete here, but without the closing plist tag nothing is read.
        QTest::newRow("no plist end") << head + "production" << "";
    }

    void apnsEnvironment()
    {
        QFETCH(QByteArray, profile);
        QFETCH(QString, environment);
        const QString folder = test::makeTempDir("velmora-bundle");
        if (!profile.isEmpty()) {
            // Scoped to this block so that the file is closed, and its data flushed, before the
            // bundle reads it.
            QFile file(folder + "/embedded.mobileprovision");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(profile);
        }
        const telephony::ResourceBundle bundle({folder});
        QCOMPARE(VelmoraPushService::apnsEnvironment(bundle).value_or(QString()), environment);
    }

    void tokenEnvironmentDefaultsToProduction()
    {
        PushRig rig;
        // This default is why the token records expected in the tests above carry "production".
        QCOMPARE(rig.service->tokenEnvironment(), std::optional<QString>("production"));
    }

    void permissionRelay_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("permission");
        QTest::newRow("authorized") << int(VelmoraNotificationAuthorization::authorized) << "granted";
        QTest::newRow("provisional") << int(VelmoraNotificationAuthorization::provisional) << "granted";
        QTest::newRow("ephemeral") << int(VelmoraNotificationAuthorization::ephemeral) << "granted";
        // Only an undecided permission gives "prompt"; the three forms of consent above it all
        // give "granted".
        QTest::newRow("not determined") << int(VelmoraNotificationAuthorization::notDetermined) << "prompt";
        QTest::newRow("denied") << int(VelmoraNotificationAuthorization::denied) << "denied";
    }

    void permissionRelay()
    {
        QFETCH(int, status);
        QFETCH(QString, permission);
        QString got;
        // The status travels through the table as an int and is cast back here, which spares the
        // enum a metatype declaration.
        VelmoraPushService::relayNotificationPermission(static_cast<VelmoraNotificationAuthorization>(status),
                                                        [&](QString p) { got = p; });
        QVERIFY(got.isEmpty());  // on the main queue, later
        QTRY_COMPARE_WITH_TIMEOUT(got, permission, 5000);
    }
};

QTEST_GUILESS_MAIN(TstPushRegistration)
#include "tst_push_registration.moc"
