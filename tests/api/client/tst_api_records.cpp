// Strict decoding of the endpoint records the client adds: realtime ticket, presence, call-task
// desk answers and the diagnostics policy and upload answers.
#include "api/models/call_tasks.h"
#include "api/models/decode_table.h"
#include "api/models/presence.h"
#include "api/models/realtime_ticket.h"
#include "diagnostics/diagnostics_responses.h"

#include <QTest>

using namespace velmora;
using namespace velmora::api;
using decodetable::Table;

namespace {

// The table is a function-local static, built on the first call and handed out by reference. The
// `_data` slot and the checking slot therefore work from one and the same document and field list.
// The other table functions here follow the same pattern.
const Table<IncomingRealtimeTicket> &ticketTable()
{
    static const Table<IncomingRealtimeTicket> t{
        R"({"ok":true,"ticket":"tk-1","expiresAt":"2025-03-01T09:15:00Z",
            "websocketUrl":"wss://api.velmora.app/realtime","protocol":"velmora.realtime.v1"})",
        {DECODE_FIELD(IncomingRealtimeTicket, ok, Bool, Required),
         DECODE_FIELD(IncomingRealtimeTicket, ticket, String, Required),
         DECODE_FIELD(IncomingRealtimeTicket, expiresAt, String, Required),
         DECODE_FIELD(IncomingRealtimeTicket, websocketUrl, String, Required),
         DECODE_FIELD(IncomingRealtimeTicket, protocol, String, Required)}};
    return t;
}

const Table<AgentPresence> &agentPresenceTable()
{
    static const Table<AgentPresence> t{R"({"manualState":"available","effectiveState":"on_call"})",
                                        {DECODE_FIELD(AgentPresence, manualState, String, Required),
                                         DECODE_FIELD(AgentPresence, effectiveState, String, Required)}};
    return t;
}

// The inner object is listed here just as an Object. The keys inside it are covered by
// agentPresenceTable().
const Table<PresenceResponse> &presenceTable()
{
    static const Table<PresenceResponse> t{R"({"presence":{"manualState":"away","effectiveState":"away"}})",
                                           {DECODE_FIELD(PresenceResponse, presence, Object, Required)}};
    return t;
}

// This is a macro rather than a constant because adjacent string literals are joined at compile
// time, which lets the same task be spliced into larger documents. It is used alone, inside a desk
// answer, inside a task result and in nestedDeskRecordsKeepTheirValues(), which compares the
// values 42, "Vendas", "VIP" and "Ana". Changing one of those here means changing that test too.
#define DESK_TASK                                                                                       \
    R"({"id":31,"type":"agent_callback","status":"claimed","title":"Ligar","description":"Cliente",)" \
    R"("phoneNumber":"+351912345678","startedAt":"2025-03-01T09:15:00Z","createdAt":"2025-03-01T09:00:00Z",)" \
    R"("canClaim":false,"canComplete":true,"canArchive":true,"callbackNumberVerified":true,)"            \
    R"("claimedBy":{"id":42},"responsibleQueue":{"name":"Vendas"},"agentContext":{"summary":"VIP"},)"   \
    R"("subsequentCalls":[{"direction":"outbound","outcome":"answered","startedAt":"2025-03-01T10:00:00Z",)" \
    R"("userName":"Ana"}]})"

const Table<MacDeskItem> &deskItemTable()
{
    // The sixteen entries match the sixteen keys of DESK_TASK, so a key added to the macro wants
    // an entry here. The id, type, status and the three can... flags are Required, and the other
    // ten are Optional.
    static const Table<MacDeskItem> t{
        DESK_TASK,
        {DECODE_FIELD(MacDeskItem, id, Integer, Required), DECODE_FIELD(MacDeskItem, type, String, Required),
         DECODE_FIELD(MacDeskItem, status, String, Required), DECODE_FIELD(MacDeskItem, title, String, Optional),
         DECODE_FIELD(MacDeskItem, description, String, Optional),
         DECODE_FIELD(MacDeskItem, phoneNumber, String, Optional),
         DECODE_FIELD(MacDeskItem, startedAt, String, Optional),
         DECODE_FIELD(MacDeskItem, createdAt, String, Optional),
         DECODE_FIELD(MacDeskItem, canClaim, Bool, Required), DECODE_FIELD(MacDeskItem, canComplete, Bool, Required),
         DECODE_FIELD(MacDeskItem, canArchive, Bool, Required),
         DECODE_FIELD(MacDeskItem, callbackNumberVerified, Bool, Optional),
         DECODE_FIELD(MacDeskItem, claimedBy, Object, Optional),
         DECODE_FIELD(MacDeskItem, responsibleQueue, Object, Optional),
         DECODE_FIELD(MacDeskItem, agentContext, Object, Optional),
         DECODE_FIELD(MacDeskItem, subsequentCalls, ObjectList, Optional)}};
    return t;
}

// Activities appear in a desk item as the `subsequentCalls` list, where the item's table says no
// more than ObjectList. This table covers the keys of a single entry, of which `direction` alone
// is Required.
const Table<MacDeskItem::Activity> &activityTable()
{
    static const Table<MacDeskItem::Activity> t{
        R"({"direction":"inbound","outcome":"missed","startedAt":"2025-03-01T10:00:00Z","userName":"Rui"})",
        {DECODE_FIELD(MacDeskItem::Activity, direction, String, Required),
         DECODE_FIELD(MacDeskItem::Activity, outcome, String, Optional),
         DECODE_FIELD(MacDeskItem::Activity, startedAt, String, Optional),
         DECODE_FIELD(MacDeskItem::Activity, userName, String, Optional)}};
    return t;
}

const Table<MacDeskResponse> &deskTable()
{
    // Ordinary literals with escaped quotes are needed around DESK_TASK, since a macro name inside
    // a raw string would stay plain text. The joined result reads
    // {"tasks":[{...}],"meta":{"counts":{...}}}.
    static const Table<MacDeskResponse> t{
        "{\"tasks\":[" DESK_TASK "],\"meta\":{\"counts\":{\"mine\":1,\"available\":4}}}",
        {DECODE_FIELD(MacDeskResponse, tasks, ObjectList, Required),
         DECODE_FIELD(MacDeskResponse, meta, Object, Required)}};
    return t;
}

const Table<MacDeskResponse::Counts> &countsTable()
{
    // One of the two counts is 0, so a count that is present but zero is part of the sample
    // document.
    static const Table<MacDeskResponse::Counts> t{R"({"mine":2,"available":0})",
                                                  {DECODE_FIELD(MacDeskResponse::Counts, mine, Integer, Required),
                                                   DECODE_FIELD(MacDeskResponse::Counts, available, Integer, Required)}};
    return t;
}

const Table<CallTaskResult> &resultTaskTable()
{
    // The same task as in the desk list, this time as a single object under `task` instead of an
    // element of an array.
    static const Table<CallTaskResult> t{"{\"task\":" DESK_TASK "}",
                                         {DECODE_FIELD(CallTaskResult, task, Object, Required)}};
    return t;
}

const Table<CallTaskCreated> &createdTable()
{
    static const Table<CallTaskCreated> t{R"({"id":77})", {DECODE_FIELD(CallTaskCreated, id, Integer, Required)}};
    return t;
}

// Shared by the policy and upload answers, which both carry the policy as an object. Its own keys
// have no table here; the two tables below list just the `policy` field that holds them.
#define POLICY R"({"mode":"errors","revision":"12.4","poll_after_seconds":300,"max_events":200})"

const Table<MobileDiagnosticsPolicyResponse> &policyTable()
{
    static const Table<MobileDiagnosticsPolicyResponse> t{
        "{\"ok\":true,\"policy\":" POLICY "}",
        {DECODE_FIELD(MobileDiagnosticsPolicyResponse, ok, Bool, Required),
         DECODE_FIELD(MobileDiagnosticsPolicyResponse, policy, Object, Required)}};
    return t;
}

const Table<MobileDiagnosticsUploadResponse> &uploadTable()
{
    // `accepted_ids` keeps its underscore because the entry names the member, and the member is
    // spelled like the JSON key.
    static const Table<MobileDiagnosticsUploadResponse> t{
        "{\"ok\":true,\"accepted_ids\":[\"e-1\",\"e-2\"],\"policy\":" POLICY "}",
        {DECODE_FIELD(MobileDiagnosticsUploadResponse, ok, Bool, Required),
         DECODE_FIELD(MobileDiagnosticsUploadResponse, accepted_ids, StringList, Required),
         DECODE_FIELD(MobileDiagnosticsUploadResponse, policy, Object, Required)}};
    return t;
}

}  // namespace

// Qt Test calls a slot's `_data` partner first and then runs the slot once for each row it added.
// Both halves of a pair must name the same table, or the rows would be checked against another
// record's fields. A new record needs a table function and such a pair.
class TstApiRecords : public QObject {
    Q_OBJECT

private slots:
    void realtimeTicket_data() { decodetable::addRows(ticketTable()); }
    void realtimeTicket() { decodetable::checkRow(ticketTable()); }
    void agentPresence_data() { decodetable::addRows(agentPresenceTable()); }
    void agentPresence() { decodetable::checkRow(agentPresenceTable()); }
    void presenceResponse_data() { decodetable::addRows(presenceTable()); }
    void presenceResponse() { decodetable::checkRow(presenceTable()); }
    void deskItem_data() { decodetable::addRows(deskItemTable()); }
    void deskItem() { decodetable::checkRow(deskItemTable()); }
    void deskActivity_data() { decodetable::addRows(activityTable()); }
    void deskActivity() { decodetable::checkRow(activityTable()); }
    void deskResponse_data() { decodetable::addRows(deskTable()); }
    void deskResponse() { decodetable::checkRow(deskTable()); }
    void deskCounts_data() { decodetable::addRows(countsTable()); }
    void deskCounts() { decodetable::checkRow(countsTable()); }
    void resultTask_data() { decodetable::addRows(resultTaskTable()); }
    void resultTask() { decodetable::checkRow(resultTaskTable()); }
    void created_data() { decodetable::addRows(createdTable()); }
    void created() { decodetable::checkRow(createdTable()); }
    void policyResponse_data() { decodetable::addRows(policyTable()); }
    void policyResponse() { decodetable::checkRow(policyTable()); }
    void uploadResponse_data() { decodetable::addRows(uploadTable()); }
    void uploadResponse() { decodetable::checkRow(uploadTable()); }

    // The tables above describe types and presence. This test follows actual values through the
    // nested records, from the outer answer down to an activity's user name.
    void nestedDeskRecordsKeepTheirValues()
    {
        const auto desk = json::decode<MacDeskResponse>(
            "{\"tasks\":[" DESK_TASK "],\"meta\":{\"counts\":{\"mine\":1,\"available\":4}}}");
        // QCOMPARE leaves the test function on a mismatch, so front() below is not reached with an
        // empty list.
        QCOMPARE(desk.tasks.size(), std::size_t(1));
        const MacDeskItem &task = desk.tasks.front();
        QCOMPARE(task.claimedBy->id, 42);
        QCOMPARE(task.responsibleQueue->name, QStringLiteral("Vendas"));
        QCOMPARE(task.agentContext->summary, std::optional<QString>("VIP"));
        QCOMPARE(task.subsequentCalls->front().userName, std::optional<QString>("Ana"));
        // The number 4 comes from the literal above, where `mine` is 1; mixing up the two counts
        // would show here.
        QCOMPARE(desk.meta.counts->available, 4);
        // `meta` is Required but may be an empty object. The answer still decodes, and `counts`
        // stays unset rather than turning into zeros.
        QVERIFY(!json::decode<MacDeskResponse>(R"({"tasks":[],"meta":{}})").meta.counts);
    }
};

QTEST_GUILESS_MAIN(TstApiRecords)
#include "tst_api_records.moc"
