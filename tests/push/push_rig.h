// A push service over the in-memory keychain and user defaults of its own, with a manual
// main-queue timer, a fake application object and registry, and the posts it makes.
#pragma once

#include "push/device_availability.h"
#include "push/push_service.h"

#include "platform/notification_center.h"
#include "storage/session_vault.h"
#include "storage/storage_rig.h"

#include <QDateTime>
#include <QTest>

#include <memory>
#include <vector>

namespace velmora::test {

// Replaces the application, the push registry and the clock with recording fakes so that push
// service tests run without waiting for timers. PushRig builds the service on the stores inherited
// from StorageRig and hooks its timer, diagnostics and application. The service's delayed work
// then collects in `scheduled` until a test calls fireScheduled(), while calls to the application
// land in the lists of the fake. A test that needs a session calls signIn() first. PostRecorder
// and EnableOutcome catch what comes back, by notification and by completion.
class FakePushApplication : public push::PushApplication {
public:
    void registerForRemoteNotifications() override { ++registrations; }
    void unregisterForRemoteNotifications() override { ++unregistrations; }
    push::BackgroundTaskIdentifier beginBackgroundTask(const QString &name, std::function<void()> expiration) override
    {
        taskNames.append(name);
        expirations.push_back(std::move(expiration));
        // The name and expiration are recorded even when the task is refused, so a test can see
        // the attempt. A refusal leaves lastTask alone; otherwise identifiers count up from 1.
        return refuseTasks ? push::invalidBackgroundTask : ++lastTask;
    }
    void endBackgroundTask(push::BackgroundTaskIdentifier identifier) override { endedTasks.push_back(identifier); }

    int registrations = 0;
    int unregistrations = 0;
    bool refuseTasks = false;
    push::BackgroundTaskIdentifier lastTask = 0;
    QStringList taskNames;
    std::vector<std::function<void()>> expirations;
    std::vector<push::BackgroundTaskIdentifier> endedTasks;
};

class FakePushRegistry : public push::PushRegistry {
public:
    // Requests are appended, not merged, so a test can check the order in which the desired types
    // changed.
    void setDesiredPushTypes(const QSet<QString> &types) override { desired.push_back(types); }
    std::vector<QSet<QString>> desired;
};

// Notifications of one name posted while it lives.
class PostRecorder {
public:
    explicit PostRecorder(const QString &name)
    {
        token_ = NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [this](const Notification &n) { posts.push_back(n); });
    }
    // The observer captures `this`, so it has to be removed before `posts` is destroyed.
    ~PostRecorder() { NotificationCenter::defaultCenter().removeObserver(token_); }
    std::vector<Notification> posts;

private:
    NotificationCenter::Token token_;
};

// The StorageRig base is constructed first, so `store` and `defaults` exist when the members below
// are initialised from them.
struct PushRig : StorageRig {
    struct Scheduled {
        std::chrono::milliseconds delay;
        std::function<void()> work;
    };

    PushRig()
        : availability(defaults.get(), *store),
          service(push::VelmoraPushService::make({store.get(), defaults.get(), &availability}))
    {
        // Work is queued instead of timed, and its delay is kept for a test to compare.
        service->scheduleAfter = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            scheduled.push_back({delay, std::move(work)});
        };
        service->recordDiagnostic = [this](const QString &code, const QString &severity,
                                           const MobileDiagnosticEventFields &fields) {
            // Builds one line of five parts: code, severity, call id, central call id and state. A
            // missing value becomes "-", so an event with just the call id c1 ends in "c1 - -".
            diagnostics.append(code + " " + severity + " " + fields.callID.value_or("-") + " " +
                               fields.centralCallID.value_or("-") + " " + fields.state.value_or("-"));
        };
        service->application = app;
    }

    // A signed-in session of the device whose refresh expires `refreshExpiresAt`.
    static api::MobileSession sessionOf(const QString &deviceId,
                                        const QString &refreshExpiresAt = QStringLiteral("2099-01-01T00:00:00.000Z"))
    {
        api::MobileSession session;
        session.accessToken = "access";
        session.accessExpiresAt = "2099-01-01T00:00:00Z";
        session.refreshToken = "refresh";
        session.refreshExpiresAt = refreshExpiresAt;
        session.sessionId = "session";
        session.deviceId = deviceId;
        session.installationId = "6f1c2a4e-3b5d-4c7e-8f90-a1b2c3d4e5f6";
        return session;
    }

    // Such a session stored by the vault after the keychain's first-run reset.
    void signIn(const QString &refreshExpiresAt = QStringLiteral("2099-01-01T00:00:00.000Z"),
                const QString &deviceId = QStringLiteral("dev-1"))
    {
        // The reset removes a session left in the keychain, so it has to run before the save. A
        // failing QVERIFY here returns from signIn() alone, and the calling test goes on.
        QVERIFY(store->resetOnFirstRun());
        storage::KeychainSessionVault(*store, *defaults).save(sessionOf(deviceId, refreshExpiresAt));
    }

    // Runs the main queue's posted work.
    static void settle() { QTest::qWait(20); }

    // Fires every scheduled item (and those they schedule).
    void fireScheduled()
    {
        // Items run in the order they were queued, whatever their delays. Work that always
        // schedules itself again would keep this loop from ending.
        while (!scheduled.empty()) {
            // The item is moved out and erased before it runs, because its work may append to
            // `scheduled` and invalidate references into the vector.
            Scheduled item = std::move(scheduled.front());
            scheduled.erase(scheduled.begin());
            item.work();
        }
    }

    // Declared before `service`, which receives its address: it is constructed earlier and
    // destroyed later.
    push::VelmoraDeviceAvailability availability;
    std::shared_ptr<FakePushApplication> app = std::make_shared<FakePushApplication>();
    std::shared_ptr<push::VelmoraPushService> service;
    std::vector<Scheduled> scheduled;
    QStringList diagnostics;
};

// The outcome of one enable.
struct EnableOutcome {
    bool called = false;
    int calls = 0;
    QList<push::VelmoraPushTokenRecord> records;
    QString error;  // the error's description; empty on success

    push::VelmoraPushManaging::EnableCompletion completion()
    {
        // The returned function writes through `this`, so the outcome must stay alive and in place
        // until the completion has run. `calls` lets a test tell a single completion from a
        // repeated one.
        return [this](QList<push::VelmoraPushTokenRecord> got, std::exception_ptr failure) {
            called = true;
            ++calls;
            records = got;
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const push::VelmoraPushRegistrationError &e) {
                    error = e.localizedDescription();
                } catch (const std::exception &e) {
                    error = QString::fromUtf8(e.what());
                }
            }
        };
    }
};

}  // namespace velmora::test
