/*
 * Keeps a bounded record of diagnostic events, pending calls and report signatures, and converts
 * it to and from JSON. New events go through append(), which asks the policy and then trims;
 * adopting a policy trims as well. uploadBatch() copies events out without removing them, and
 * removeAccepted() later deletes those confirmed. New events join at the back of the list, so
 * trimming from the front drops the earliest arrivals and a batch starts with them.
 */
#include "diagnostics/diagnostics_journal.h"

#include "api/models/json.h"
#include "api/models/server_date.h"
#include "diagnostics/metric_signature.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// 2001-01-01T00:00:00Z in milliseconds since 1970.
constexpr qint64 referenceEpochMs = 978'307'200'000;

std::optional<QDateTime> optionalDate(const json::Reader &r, const char *key)
{
    std::optional<double> seconds = r.optional<double>(key);
    if (!seconds)
        return std::nullopt;
    return diagnostics::dateFromReferenceSeconds(*seconds);
}

std::optional<double> optionalSeconds(const std::optional<QDateTime> &date)
{
    if (!date)
        return std::nullopt;
    return diagnostics::referenceSeconds(*date);
}

}  // namespace

namespace diagnostics {

double referenceSeconds(const QDateTime &date)
{
    // One and a half seconds into 2001 gives 1.5; earlier dates come out negative.
    return static_cast<double>(date.toMSecsSinceEpoch() - referenceEpochMs) / 1000.0;
}

QDateTime dateFromReferenceSeconds(double seconds)
{
    // Far beyond any real date; keeps the conversion to milliseconds defined.
    constexpr double limit = 1e14;
    // Has to precede the clamp, which would let a NaN through to the rounding.
    if (!std::isfinite(seconds))
        throw json::DecodeError(QString(), QStringLiteral("not a finite date"));
    seconds = std::clamp(seconds, -limit, limit);
    // Rounding rather than truncating brings back the millisecond that referenceSeconds() wrote,
    // although the fraction may not be exact in binary: 1.5 becomes 1500 plus the epoch offset.
    const qint64 ms = static_cast<qint64>(std::llround(seconds * 1000.0)) + referenceEpochMs;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

}  // namespace diagnostics

bool MobileDiagnosticsBinding::sameScope(const MobileDiagnosticsBinding &other) const
{
    // The session is left out on purpose of the comparison: bindings that differ in nothing else
    // share a scope.
    return user == other.user && tenant == other.tenant && device == other.device;
}

MobileDiagnosticsBinding MobileDiagnosticsBinding::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    MobileDiagnosticsBinding b;
    b.user = r.required<qint64>("user");
    b.tenant = r.required<qint64>("tenant");
    b.device = r.required<QString>("device");
    b.session = r.required<QString>("session");
    return b;
}

QJsonObject MobileDiagnosticsBinding::toJson() const
{
    return json::Writer().put("user", user).put("tenant", tenant).put("device", device).put("session", session)
        .object();
}

MobileDiagnosticsJournal::PendingCall MobileDiagnosticsJournal::PendingCall::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    PendingCall c;
    c.callID = r.required<QString>("callID");
    c.centralCallID = r.optional<QString>("centralCallID");
    c.runID = r.required<QString>("runID");
    c.observedAt = diagnostics::dateFromReferenceSeconds(r.required<double>("observedAt"));
    return c;
}

QJsonObject MobileDiagnosticsJournal::PendingCall::toJson() const
{
    return json::Writer()
        .put("callID", callID)
        .put("centralCallID", centralCallID)
        .put("runID", runID)
        .put("observedAt", diagnostics::referenceSeconds(observedAt))
        .object();
}

MobileDiagnosticsJournal MobileDiagnosticsJournal::empty(bool blockedUntilBind)
{
    MobileDiagnosticsJournal journal;
    journal.blockedUntilBind = blockedUntilBind;
    return journal;
}

void MobileDiagnosticsJournal::addDropped(qint64 count)
{
    // Cutting the count to the remaining room before adding keeps the sum from overflowing: at
    // maxDropped - 3 the room is 3, so a count of 10 adds 3 and the total stops at maxDropped. A
    // negative count adds nothing.
    const qint64 room = maxDropped - std::clamp<qint64>(droppedEvents, 0, maxDropped);
    droppedEvents = maxDropped - room + std::clamp<qint64>(count, 0, room);
}

bool MobileDiagnosticsJournal::policyAllowsCapture(const QDateTime &now) const
{
    // Without a policy capture is allowed; append() then still leaves out minor events.
    return !policy || policy->effectiveMode(now) != QLatin1String("off");
}

void MobileDiagnosticsJournal::append(const MobileDiagnosticEvent &event, const QDateTime &now)
{
    if (policy) {
        if (!policy->admits(event, now))
            return;
    } else if (event.isMinorInfo()) {
        return;
    }
    events.push_back(event);
    // Trims with the new event already in the list, so the event itself can go again at once, for
    // example when its date does not parse.
    trim(now);
}

bool MobileDiagnosticsJournal::shouldDiscard(const MobileDiagnosticEvent &event, const std::optional<QString> &mode,
                                             const QDateTime &now)
{
    // With no policy `mode` is empty and equals neither word, so the date rules below decide
    // alone.
    if (mode == QLatin1String("off"))
        return true;
    if (mode == QLatin1String("errors") && event.isMinorInfo())
        return true;
    // An event whose age cannot be determined is discarded, since it could not expire later.
    std::optional<QDateTime> occurred = api::parseServerDate(event.occurred_at);
    if (!occurred)
        return true;
    const qint64 maxAge = event.isMinorInfo() ? minorInfoMaxAgeSeconds : maxAgeSeconds;
    if (*occurred < now.addSecs(-maxAge))
        return true;
    // Tolerates a clock that ran ahead by up to maxFutureSeconds. Both limits are inclusive: an
    // event exactly at either one stays.
    return *occurred > now.addSecs(maxFutureSeconds);
}

void MobileDiagnosticsJournal::trim(const QDateTime &now)
{
    std::optional<QString> mode;
    if (policy)
        mode = policy->effectiveMode(now);

    // Events removed by mode or date are not counted as dropped, unlike those removed for space
    // below. Running this first means that space is not taken up by events that have to go anyway.
    std::erase_if(events, [&](const MobileDiagnosticEvent &e) { return shouldDiscard(e, mode, now); });

    if (events.size() > maxEvents) {
        // With maxEvents + 3 events the first three are erased and counted.
        const std::size_t excess = events.size() - maxEvents;
        addDropped(static_cast<qint64>(excess));
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(excess));
    }

    while (!events.empty() && encodeEvents(events).size() > maxEncodedEventBytes) {
        // Each pass encodes the whole list again, so events go in steps of sizeTrimStep rather
        // than singly. The minimum keeps the last step within the list, and an empty list ends the
        // loop.
        const std::size_t removed = std::min(sizeTrimStep, events.size());
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(removed));
        addDropped(static_cast<qint64>(removed));
    }

    const QDateTime oldest = now.addSecs(-pendingCallLifetimeSeconds);
    std::erase_if(calls, [&](const auto &entry) { return entry.second.observedAt < oldest; });

    // recordCPUException() adds signatures at the back, so the newest maxSignatures survive.
    if (metricSignatures.size() > maxSignatures)
        metricSignatures.erase(metricSignatures.begin(),
                               metricSignatures.end() - static_cast<std::ptrdiff_t>(maxSignatures));
}

bool MobileDiagnosticsJournal::adoptPolicy(const MobileDiagnosticsPolicy &newPolicy, const QDateTime &now)
{
    // A refused policy leaves the current one and the journal as they were.
    if (!newPolicy.isValid())
        return false;
    policy = newPolicy;
    // Switching to "off" wipes events, calls, the drop count and both status flags. The binding,
    // the scope's start and the signatures stay, so a report recorded before is still recognised
    // when capture is allowed again.
    if (newPolicy.effectiveMode(now) == QLatin1String("off")) {
        events.clear();
        calls.clear();
        droppedEvents = 0;
        persistenceFailed = false;
        cleanTermination = true;
    }
    // Applies the new mode to events already held: a change to "errors" removes the minor ones.
    trim(now);
    return true;
}

std::vector<MobileDiagnosticEvent> MobileDiagnosticsJournal::uploadBatch(const QDateTime &now) const
{
    std::vector<MobileDiagnosticEvent> batch;
    if (!policy || !policy->isValid())
        return batch;
    const std::size_t limit = static_cast<std::size_t>(policy->batchLimit());
    for (const MobileDiagnosticEvent &event : events) {
        // The limit counts admitted events, not those looked at: with a limit of 2 and A not
        // admitted among A, B, C, D, the batch is B and C.
        if (batch.size() == limit)
            break;
        if (policy->admits(event, now))
            batch.push_back(event);
    }
    return batch;
}

void MobileDiagnosticsJournal::removeAccepted(const std::vector<QString> &accepted, const std::set<QString> &sent)
{
    // An id must be both accepted and sent: accepted {a, x} and sent {a, b} remove a, while b
    // stays for a later batch. Repeated ids collapse in the set.
    std::set<QString> removed;
    for (const QString &id : accepted)
        if (sent.contains(id))
            removed.insert(id);
    std::erase_if(events, [&](const MobileDiagnosticEvent &e) { return removed.contains(e.id); });
}

void MobileDiagnosticsJournal::recordCPUException(const MobileCPUExceptionReport &report,
                                                  const MobileDiagnosticEvent &templateEvent, const QDateTime &now)
{
    if (blockedUntilBind || !scopeStartedAt)
        return;
    // A window that began before the scope is refused even if it ended within it, as part of it
    // belongs to an earlier time. One starting exactly with the scope passes.
    if (report.begin < *scopeStartedAt || report.end < report.begin)
        return;
    if (!policyAllowsCapture(now))
        return;
    // Built from the window and the stack hash, so the same report delivered twice is recorded
    // once.
    const QString signature = diagnostics::metricSignature(QStringLiteral("cpu:"), report.begin, report.end,
                                                           report.stackHash);
    if (std::find(metricSignatures.begin(), metricSignatures.end(), signature) != metricSignatures.end())
        return;

    // The id, category, code and severity come from the template unchanged. The run and call ids
    // are cleared because the exception belongs to an earlier run, not to what is going on now.
    MobileDiagnosticEvent event = templateEvent;
    event.occurred_at = diagnostics::formatEventDate(report.end);
    event.run_id.reset();
    event.call_id.reset();
    event.central_call_id.reset();
    event.crash_signature = report.stackHash;
    event.error_type = QStringLiteral("metrickit_cpu_exception");
    event.duration_ms = report.cpuTimeMS;
    event.app_version = report.appVersion;
    event.app_build = report.appBuild;
    // Stored before append(), so a report whose event the policy does not admit is not tried
    // again, and the trim there can also shorten the signature list.
    metricSignatures.push_back(signature);
    append(event, now);
}

QByteArray MobileDiagnosticsJournal::encodeEvents(const std::vector<MobileDiagnosticEvent> &list)
{
    QJsonArray array;
    for (const MobileDiagnosticEvent &e : list)
        array.append(e.toJson());
    // Compact output, brackets and commas included, is what trim() measures against its byte
    // limit.
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

MobileDiagnosticsJournal MobileDiagnosticsJournal::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    MobileDiagnosticsJournal j;
    j.blockedUntilBind = r.required<bool>("blockedUntilBind");
    j.droppedEvents = r.required<qint64>("droppedEvents");
    // Holds a stored count to the range that addDropped() keeps.
    if (j.droppedEvents < 0 || j.droppedEvents > maxDropped)
        throw json::DecodeError(QStringLiteral("droppedEvents"), QStringLiteral("out of range"));
    j.persistenceFailed = r.required<bool>("persistenceFailed");
    j.binding = r.optional<MobileDiagnosticsBinding>("binding");
    j.policy = r.optional<MobileDiagnosticsPolicy>("policy");
    j.events = r.required<std::vector<MobileDiagnosticEvent>>("events");
    const QJsonObject calls = r.required<QJsonObject>("calls");
    // The path handed along names the entry at fault, such as "calls.42", in a decoding error.
    for (auto it = calls.begin(); it != calls.end(); ++it)
        j.calls.emplace(it.key(), json::convert<PendingCall>(it.value(), QStringLiteral("calls.") + it.key()));
    j.metricSignatures = r.required<std::vector<QString>>("metricSignatures");
    j.scopeStartedAt = optionalDate(r, "scopeStartedAt");
    j.lastRunID = r.optional<QString>("lastRunID");
    j.lastActivityAt = optionalDate(r, "lastActivityAt");
    j.cleanTermination = r.required<bool>("cleanTermination");
    return j;
}

QJsonObject MobileDiagnosticsJournal::toJson() const
{
    // Keyed by the map's own key, which fromJson() takes back as the key; the call's "callID" is
    // stored separately inside.
    QJsonObject callsObject;
    for (const auto &[id, call] : calls)
        callsObject.insert(id, call.toJson());
    return json::Writer()
        .put("blockedUntilBind", blockedUntilBind)
        .put("droppedEvents", droppedEvents)
        .put("persistenceFailed", persistenceFailed)
        .put("binding", binding)
        .put("policy", policy)
        .put("events", events)
        .put("calls", callsObject)
        .put("metricSignatures", metricSignatures)
        .put("scopeStartedAt", optionalSeconds(scopeStartedAt))
        .put("lastRunID", lastRunID)
        .put("lastActivityAt", optionalSeconds(lastActivityAt))
        .put("cleanTermination", cleanTermination)
        .object();
}

}  // namespace velmora
