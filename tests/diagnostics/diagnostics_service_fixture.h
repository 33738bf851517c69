// A diagnostics service on a test clock and journal, talking to a scripted service, with
// the waits its tests need. Test classes derive from it and add their slots.
#pragma once

#include "diagnostics/journal_file.h"
#include "diagnostics/mobile_diagnostics.h"

#include "diagnostics_test_support.h"
#include "fake_diagnostics_requests.h"
#include "support/temp_env.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QObject>
#include <QTest>

#include <atomic>
#include <memory>

namespace velmora::test {

inline api::MobileSession sessionA()
{
    return makeSession("session-a", "device-1", "secret-access-token-a", "secret-refresh-token-a");
}

inline api::MobileSession sessionB()
{
    return makeSession("session-b", "device-1", "secret-access-token-b", "secret-refresh-token-b");
}

inline const MobileDiagnosticsBinding bindingA{42, 7, "device-1", "session-a"};

inline QJsonObject policyJson(const QString &mode, const QString &revision, qint64 pollAfter = 60,
                              qint64 maxEvents = 50, std::optional<QString> expiresAt = std::nullopt)
{
    QJsonObject p;
    p.insert("mode", mode);
    p.insert("revision", revision);
    if (expiresAt)
        p.insert("expires_at", *expiresAt);
    p.insert("poll_after_seconds", pollAfter);
    p.insert("max_events", maxEvents);
    return p;
}

inline QJsonObject answer(const QJsonObject &policy, bool ok = true)
{
    QJsonObject a;
    a.insert("ok", ok);
    a.insert("policy", policy);
    return a;
}

class DiagnosticsServiceFixture : public QObject {
protected:
    QString path_;
    std::atomic<qint64> nowMs_{0};
    std::shared_ptr<FakeDiagnosticsRequests> service_;
    std::unique_ptr<MobileDiagnostics> d_;

    // A new journal folder, the clock at 2026-03-01 12:00 UTC and a service that knows the
    // context of user 42 on device-1 (tenant 7) signed in with session A.
    void resetFixture(const QString &name)
    {
        path_ = makeTempDir(name) + "/Diagnostics/journal-v1.json";
        nowMs_ = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0), Qt::UTC).toMSecsSinceEpoch();
        service_ = std::make_shared<FakeDiagnosticsRequests>();
        service_->context = contextJson(makeContext(42, "device-1", 7, std::nullopt));
        service_->session = sessionA();
    }

    void tearDownFixture()
    {
        service_->release();
        d_.reset();
    }

    MobileDiagnostics::Options options()
    {
        MobileDiagnostics::Options o;
        o.journalPath = path_;
        o.now = [this] { return now(); };
        o.loadSession = [] { return std::optional<api::MobileSession>(); };
        o.requests = service_;
        o.metricSubscription = [](bool) {};  // the intake is fed directly, not by a manager
        return o;
    }
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs_.load(), Qt::UTC); }
    void advance(qint64 seconds) { nowMs_ += seconds * 1000; }

    MobileDiagnostics &fresh(const MobileDiagnostics::Options &o)
    {
        d_.reset();
        d_ = std::make_unique<MobileDiagnostics>(o);
        return *d_;
    }
    MobileDiagnostics &fresh() { return fresh(options()); }

    MobileDiagnostics::State state() { return d_->snapshot(); }

    // Waits until the queue and the main thread have run everything and no request is in
    // flight, except those the service holds back: two rounds in a row without any change.
    bool settle()
    {
        const QDeadlineTimer deadline(10000);
        int lastCalls = -1;
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!d_->drain(bounded))
                return false;
            const bool busy = d_->snapshot().operationID &&
                              (service_->heldCount() == 0 || service_->active() != service_->heldCount());
            if (!busy && service_->calls() == lastCalls)
                return true;
            lastCalls = busy ? -1 : service_->calls();
            if (busy)
                QTest::qWait(1);
        }
        return false;
    }

    // Started and bound to user 42, tenant 7, device-1, session A; the service holds `policy`.
    MobileDiagnostics &bound(const QJsonObject &policy = policyJson("errors", "12.4"))
    {
        service_->policy = policy;
        MobileDiagnostics &d = fresh();
        d.start(sessionA());
        d.bind(makeContext(42, "device-1", 7, std::nullopt), sessionA());
        settle();
        return d;
    }

    void append(const QString &category, const QString &code, const QString &severity)
    {
        MobileDiagnostics &d = *d_;
        d.record([&d, category, code, severity] { d.appendEvent(category, code, severity); });
    }

    void pass(bool force)
    {
        d_->refreshPolicy(force);
        QVERIFY(settle());
    }

    MobileDiagnosticsJournal fileJournal()
    {
        MobileDiagnosticsJournal j;
        diagnostics::loadJournalFile(path_, j);
        return j;
    }

};

}  // namespace velmora::test
