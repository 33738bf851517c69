// The call-task desk: loading, a list, an empty desk, the reduced desk, a failed load, the editor
// of a new task (admin) and archiving.
#include "screen_registry.h"

#include "desk/mac_desk_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using velmora::desk::MacDeskModel;
using velmora::screens::Screen;
using velmora::screens::ScreenRegistration;
using velmora::screens::Stage;

// A signed-in fixture of user 42; without a tenant the desk asks for nothing (its pages come
// from the states' steps), with one its request fails for want of a session.
QByteArray signedIn(const char *role, bool tenant)
{
    // The fragment starts with its own comma and lands inside the user object, after the role. An
    // empty fragment therefore still leaves valid JSON.
    const QByteArray tenantJson = tenant ? R"(, "tenant": {"id": 1, "name": "Acme", "slug": "acme"})" : "";
    // The role's opening quote is in the literal and its closing quote is added after the role, so
    // the role must need no JSON escaping. Directory id 42 is the signed-in user, and id 8 is the
    // recipient that newTask clicks.
    return QByteArray(R"({"phase": "signedIn", "registration": "registered", "context": {"user": {"id": 42, )"
                      R"("name": "Ana Lima", "email": "ana@acme.test", "role": ")") + role + "\"" + tenantJson +
           R"(}, "device": {"id": "d-1"}}, "directory": [)"
           R"({"id": 42, "name": "Ana Lima", "extensions": [{"number": "201"}], "presence": {"effectiveState": "disponivel"}},)"
           R"({"id": 8, "name": "Bruno Costa", "extensions": [{"number": "208"}], "presence": {"effectiveState": "ausente"}},)"
           R"({"id": 9, "name": "Carla Dias", "extensions": [{"number": "209"}], "presence": {"effectiveState": "disponivel"}}]})";
}

// Tasks 5 and 6 are claimed by user 42 and task 7 is open, which agrees with the counts of 2 mine
// and 1 available in page(). The archive step relies on task 5 being present with canArchive true.
const char *const tasks = R"([
  {"id": 5, "type": "agent_callback", "status": "claimed", "claimedBy": {"id": 42}, "phoneNumber": "912345678",
   "callbackNumberVerified": true, "canClaim": false, "canComplete": true, "canArchive": true,
   "responsibleQueue": {"name": "Apoio"}, "startedAt": "2026-12-31T09:15:00Z",
   "agentContext": {"summary": "O cliente pediu que lhe ligassem depois das 10h por causa de uma encomenda atrasada."},
   "subsequentCalls": [{"direction": "outbound", "outcome": "no_answer", "userName": "Ana Lima", "startedAt": "2026-12-31T10:02:00Z"}]},
  {"id": 6, "type": "general", "status": "claimed", "claimedBy": {"id": 42}, "title": "Rever a encomenda 4471",
   "description": "Confirmar com o armazém se a encomenda já saiu.", "canClaim": false, "canComplete": true, "canArchive": true,
   "createdAt": "2026-12-31T08:40:00Z"},
  {"id": 7, "type": "agent_callback", "status": "open", "phoneNumber": "+351213000111", "callbackNumberVerified": true,
   "canClaim": true, "canComplete": false, "canArchive": false, "responsibleQueue": {"name": "Vendas"},
   "startedAt": "2026-12-31T11:20:00Z"}
])";

velmora::api::MacDeskResponse page(const char *taskJson, bool counts)
{
    // Without counts, meta is sent as an empty object rather than with zeros; this is the one
    // difference between the reduced and the list state.
    QJsonObject meta;
    if (counts)
        meta.insert("counts", QJsonObject{{"mine", 2}, {"available", 1}});
    // Text that does not parse gives a null document and so an empty array: a typo in the task
    // JSON would look like an empty desk, not like an error.
    const QJsonArray list = QJsonDocument::fromJson(taskJson).array();
    return velmora::api::MacDeskResponse::fromJson(QJsonObject{{"tasks", list}, {"meta", meta}});
}

// Shows a page answered for offset 0.
std::function<void(Stage &)> showPage(const char *taskJson, bool counts, std::function<void(Stage &)> then = {})
{
    // The JSON is captured as a bare pointer and read when the step runs, so callers must pass
    // text that lives as long as the program, as the literals here do.
    return [taskJson, counts, then](Stage &stage) {
        // The cast gives null when the model is not found or has another type. The page is then
        // skipped, but the follow-up step still runs.
        if (auto *model = qobject_cast<MacDeskModel *>(stage.rig.find(QStringLiteral("deskModel"))))
            model->applyPage(page(taskJson, counts), 0);
        // The follow-up step clicks items that belong to the new page, so the view gets time to
        // build them first.
        stage.rig.settle();
        if (then)
            then(stage);
    };
}

void newTask(Stage &stage)
{
    stage.rig.click(QStringLiteral("deskNew"));
    stage.rig.settle();
    // The grabbed result is dropped; the call is made for its effect, between opening the editor
    // and typing into it.
    stage.rig.grab();
    stage.rig.type(QStringLiteral("deskTitle"), QStringLiteral("Ligar ao cliente da encomenda 4471"));
    // The item name ends in a directory id, here 8, so it must match an entry in signedIn().
    stage.rig.click(QStringLiteral("deskRecipient8"));
}

void archive(Stage &stage)
{
    // The name ends in the task id; task 5 comes from the page that showPage has just applied.
    stage.rig.click(QStringLiteral("deskArchive5"));
    stage.rig.settle();
}

// Each signedIn() result is a temporary that lives until this whole initialiser ends, so the
// pointers from constData() must not be used after that. Loading and error run no step: they
// differ in the tenant, which decides whether the desk sends a request at all.
const ScreenRegistration desk(
    Screen(QStringLiteral("MacDeskView"))
        .properties([](velmora::test::AppStoreFixture &fixture) {
            // Adds to a copy of the fixture's usual properties, so the view still gets the store
            // along with the tab.
            QVariantMap properties = fixture.properties();
            properties.insert(QStringLiteral("tab"), 4);
            return properties;
        })
        .state(QStringLiteral("loading"), signedIn("agent", false).constData())
        .state(QStringLiteral("list"), signedIn("agent", false).constData(), showPage(tasks, true))
        .state(QStringLiteral("empty"), signedIn("agent", false).constData(), showPage("[]", true))
        .state(QStringLiteral("reduced"), signedIn("agent", false).constData(), showPage(tasks, false))
        .state(QStringLiteral("error"), signedIn("agent", true).constData())
        .state(QStringLiteral("editorNew"), signedIn("admin", false).constData(), showPage(tasks, true, newTask))
        .state(QStringLiteral("archiving"), signedIn("agent", false).constData(), showPage(tasks, true, archive)));

}  // namespace
