// The root view in each phase, with its banners and sheets.
#include "screen_registry.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

using velmora::screens::Screen;
using velmora::screens::ScreenRegistration;
using velmora::test::AppStoreFixture;

// The caller's number is the same as that of the contact added in inCall, so the call can be shown
// with a name. Changing one without the other would lose the match.
const QJsonObject incomingCall{{"callId", "c1"}, {"state", "active"}, {"direction", "incoming"},
                               {"from", "912345678"}, {"to", "201"}, {"startedAtIso", "2025-03-01T09:15:00Z"}};

void inCall(AppStoreFixture &fixture, bool expanded)
{
    // The contact is in the store before the call arrives, so the caller is already known when the
    // call appears.
    fixture.apply(R"({"phase": "signedIn", "contacts": [{"id": 9, "name": "João Alves", "number": "912345678",
                      "favorite": false}]})");
    fixture.setCalls(QJsonArray{incomingCall});
    // The call is set first, then the expansion. This flag is all that separates the banner state
    // from the sheet state.
    fixture.phone().setExpanded(expanded);
}

// In the call note state the selected id must equal the draft's id, since the selection refers to
// the draft by that id.
const ScreenRegistration root(
    Screen(QStringLiteral("RootView"))
        .state(QStringLiteral("loading"), R"({"phase": "loading"})")
        .state(QStringLiteral("signedOut"), R"({"phase": "signedOut"})")
        .state(QStringLiteral("restoreFailed"), R"({"phase": "restoreFailed"})")
        .state(QStringLiteral("restoreFailedWithError"),
               R"({"phase": "restoreFailed", "error": "Não foi possível contactar o servidor."})")
        .state(QStringLiteral("signedIn"), R"({"phase": "signedIn"})")
        .state(QStringLiteral("offline"), R"({"phase": "signedIn", "online": false})")
        .state(QStringLiteral("activeCallBanner"), [](AppStoreFixture &fixture) { inCall(fixture, false); })
        .state(QStringLiteral("inCallSheet"), [](AppStoreFixture &fixture) { inCall(fixture, true); })
        .state(QStringLiteral("callNoteSheet"),
               R"({"phase": "signedIn", "callNoteDrafts": [{"id": "5f0c2a4e-8b1d-4c3a-9e7f-1a2b3c4d5e6f",
                   "callId": "c0", "number": "912345678", "text": ""}],
                   "selectedCallNoteId": "5f0c2a4e-8b1d-4c3a-9e7f-1a2b3c4d5e6f"})"));

}  // namespace
