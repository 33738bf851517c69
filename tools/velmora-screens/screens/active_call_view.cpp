// The in-call screen: the five call states, a consultation, both panels, a failed caller
// context and the testing mark. The store has no tenant here, so the screen's own context load
// changes nothing.
#include "screen_registry.h"

#include "api/models/caller_context.h"
#include "api/models/directory.h"
#include "api/models/sip_credentials.h"
#include "store/app_store_probe.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>

namespace {

using velmora::screens::Screen;
using velmora::screens::ScreenRegistration;
using velmora::screens::Stage;
using velmora::store::AppStoreProbe;
using velmora::test::AppStoreFixture;

// A named contact calling in (her number under her name), in the given state.
QJsonObject incoming(const char *state, bool answerRequested = false)
{
    // Each call built here has the id c1, and withContext() and the contextFailed state file their
    // data under that same id, so a change here must be made there too. An answer in progress is
    // not a state of its own: incoming("incoming", true) keeps the state "incoming" and differs
    // from a plain ringing call in answerRequested alone.
    return QJsonObject{{"callId", "c1"},           {"state", state},   {"direction", "incoming"},
                       {"from", "+351912345678"}, {"to", "201"},      {"answerRequested", answerRequested}};
}

// Maria Sousa's contact, then the calls.
void showCalls(AppStoreFixture &fixture, const QJsonArray &calls)
{
    // The contact carries the national form 912345678 while incoming() sends +351912345678, so
    // finding her name for the call relies on the two forms being matched.
    fixture.apply(R"({"phase": "signedIn",
                      "contacts": [{"id": 1, "name": "Maria Sousa", "number": "912345678", "favorite": false}]})");
    // The calls go in last, when the signed-in phase and the contact are already there for them.
    fixture.setCalls(calls);
}

// An active call with a caller context: the latest note and the business summary.
void withContext(AppStoreFixture &fixture)
{
    // The call must be c1, since the context below is filed by call id and not by number.
    showCalls(fixture, QJsonArray{incoming("active")});
    // The context does not travel in the JSON given to apply(); it is parsed by fromJson() and put
    // in the store through the probe. Its number repeats the caller's +351912345678.
    AppStoreProbe::setCallContexts(
        fixture.store(),
        {{QStringLiteral("c1"),
          velmora::api::NumberCallContext::fromJson(QJsonObject{
              {"number", "+351912345678"},
              {"profile", QJsonObject{{"description", QString::fromUtf8("Cliente desde 2019; contrato de manutenção anual.")}}},
              {"recentNotes", QJsonArray{QJsonObject{
                                  {"id", 7},
                                  {"note", QString::fromUtf8("Pediu a revisão da fatura de março; ficou de enviar o NIF.")},
                                  {"createdAtIso", "2026-12-28T10:15:00Z"},
                                  {"author", QJsonObject{{"id", 3}, {"name", "Rui Alves"}}}}}}})}});
}

// The active call held while the consultation with extension 202 rings through.
void consulting(AppStoreFixture &fixture)
{
    // Held already: the fixture's driver does not change calls, so the phone skips the hold.
    showCalls(fixture, QJsonArray{incoming("held")});
    // The number 201 is the extension that incoming() calls and that the consultation below rings
    // from. The tenant has to be the same "acme" that is passed with the transfer targets.
    velmora::api::SIPCredentials credentials;
    credentials.number = QStringLiteral("201");
    credentials.tenant = QStringLiteral("acme");
    // waitFor() runs the event loop until the coroutine ends, so the phone has its credentials
    // before the next steps use it. The result is dropped on purpose, and the attribute keeps the
    // compiler quiet about it.
    [[maybe_unused]] const auto configured = QCoro::waitFor(fixture.phone().configure(credentials));
    // The targets go in before the consultation starts, so 202 already belongs to Ana Lima when it
    // is dialled.
    fixture.phone().updateTransferTargets(
        {velmora::api::DirectoryUser::fromJson(QJsonObject{{"id", 10},
                                                           {"name", "Ana Lima"},
                                                           {"extensions", QJsonArray{QJsonObject{{"number", "202"}}}},
                                                           {"presence", QJsonObject{{"effectiveState", "disponivel"}}}})},
        QStringLiteral("acme"));
    // This starts the consultation in the phone itself; the list set next gives the calls that go
    // with it.
    QCoro::waitFor(fixture.phone().startConsultation(QStringLiteral("202")));
    // The held call is listed again next to the ringing one, because setCalls() takes the whole
    // list and not an addition to it.
    fixture.setCalls(QJsonArray{incoming("held"),
                                QJsonObject{{"callId", "fixture-call-1"}, {"state", "ringing"}, {"from", "201"}, {"to", "202"}}});
}

// A constant at namespace scope, so the registration happens during static initialisation with no
// call to it here. Each state has a name and a store setup, given as JSON or as a function; some
// add a step on the stage for what takes a click to reach.
const ScreenRegistration screen(
    Screen(QStringLiteral("ActiveCallView"))
        .state(QStringLiteral("noCall"), R"({"phase": "signedIn"})")
        .state(QStringLiteral("incoming"), [](AppStoreFixture &f) { showCalls(f, QJsonArray{incoming("incoming")}); })
        .state(QStringLiteral("answering"), [](AppStoreFixture &f) { showCalls(f, QJsonArray{incoming("incoming", true)}); })
        .state(QStringLiteral("ringingOut"),
               [](AppStoreFixture &f) {
                   // An outgoing call, written out because incoming() fixes the direction and the
                   // parties. The one contact is Maria, so 300 has no name to go with it.
                   showCalls(f, QJsonArray{QJsonObject{{"callId", "c1"}, {"state", "ringing"}, {"from", "201"}, {"to", "300"}}});
               })
        .state(QStringLiteral("active"), [](AppStoreFixture &f) { showCalls(f, QJsonArray{incoming("active")}); })
        .state(QStringLiteral("held"), [](AppStoreFixture &f) { showCalls(f, QJsonArray{incoming("held")}); })
        .state(QStringLiteral("heldByOther"),
               [](AppStoreFixture &f) {
                   // The state stays "held" as in the state before; the two flags tell that the
                   // other side did it.
                   QJsonObject call = incoming("held");
                   call.insert("locallyHeld", false);
                   call.insert("remotelyHeld", true);
                   showCalls(f, QJsonArray{call});
               })
        .state(QStringLiteral("consultation"), consulting)
        .state(QStringLiteral("keypad"), [](AppStoreFixture &f) { showCalls(f, QJsonArray{incoming("active")}); },
               [](Stage &stage) {
                   // The keys are clicked after the tile and a pause, as it is the tile that
                   // brings the keypad up.
                   stage.rig.click(QStringLiteral("keypadTile"));
                   stage.rig.settle(50);
                   // A key's object name is "key" plus its character, so the loop enters 1, 2 and
                   // #. QStringLiteral takes literals alone, hence fromLatin1() for the loop
                   // variable.
                   for (const char *key : {"key1", "key2", "key#"}) {
                       stage.rig.click(QString::fromLatin1(key));
                       stage.rig.settle(50);
                   }
               })
        .state(QStringLiteral("notes"), withContext,
               [](Stage &stage) {
                   // The panel is opened by its button, with the context already filed by
                   // withContext().
                   stage.rig.click(QStringLiteral("macCallNotes"));
                   stage.rig.settle(50);
               })
        .state(QStringLiteral("incomingNotes"),
               [](AppStoreFixture &f) {
                   // withContext() leaves c1 active with its context; the next line lists c1 again
                   // as incoming. Since the id is the same, the context still belongs to the call,
                   // and the notes can be seen before it is answered.
                   withContext(f);
                   f.setCalls(QJsonArray{incoming("incoming")});
               },
               [](Stage &stage) {
                   stage.rig.click(QStringLiteral("macCallNotes"));
                   stage.rig.settle(50);
               })
        .state(QStringLiteral("contextFailed"),
               [](AppStoreFixture &f) {
                   // No context is filed for c1 here, just an error under its id, so the panel has
                   // the message and no notes to go with it.
                   showCalls(f, QJsonArray{incoming("active")});
                   AppStoreProbe::setCallContextErrors(
                       f.store(), {{QStringLiteral("c1"), QString::fromUtf8("Não foi possível carregar o contexto deste número.")}});
               },
               [](Stage &stage) {
                   stage.rig.click(QStringLiteral("macCallNotes"));
                   stage.rig.settle(50);
               })
        .state(QStringLiteral("phoneError"),
               [](AppStoreFixture &f) {
                   // The second apply() carries the error alone; the phase, the contact and the
                   // call come from showCalls() before it.
                   showCalls(f, QJsonArray{incoming("active")});
                   f.apply(R"({"phoneError": "Espera que a alteração de áudio termine antes de transferir."})");
               }));

}  // namespace
