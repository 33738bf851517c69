// The profile tab: two columns and one, no context, reception off on this device, registering
// with the reconnect row, errors in both sections and the banner, the sign-out confirmation, the
// presence menu open, a refresh running.
#include "screen_registry.h"

namespace {

using velmora::screens::Screen;
using velmora::screens::ScreenRegistration;
using velmora::screens::Stage;

// Signed in as "Ana Lima" of "acme" with two mobile extensions on 201, with `extra` fields.
QByteArray signedIn(const char *registration, const char *extra = "")
{
    // Extra fields come last and must begin with a comma. They may repeat a key already written
    // here, as the offline state does with desiredPresence and the registering state with
    // notificationStatus; those states rely on the later value counting. The device's tenant has
    // the same id and slug as the user's but another name, so a picture shows which of the two a
    // label uses.
    return QByteArray(R"({"phase": "signedIn", "registration": ")") + registration +
           R"(", "context": {"user": {"id": 7, "name": "Ana Lima", "email": "ana@acme.test", "role": "agent", )"
           R"("tenant": {"id": 1, "name": "Acme", "slug": "acme"}, "extensions": [)"
           R"({"id": "e1", "database_id": 11, "tenant": "acme", "number": "201", "kind": "mobile"}, )"
           R"({"id": "e2", "database_id": 12, "tenant": "acme", "number": "202", "kind": "mobile"}]}, )"
           R"("device": {"id": "d-1", "selected_tenant": {"id": 1, "name": "Acme Lisboa", "slug": "acme"}}}, )"
           R"("origin": "201", "notificationStatus": "granted", "desiredPresence": "disponivel", )"
           R"("presence": {"manualState": "disponivel", "effectiveState": "disponivel"})" + extra + "}";
}

void confirmSignOut(Stage &stage)
{
    stage.rig.click(QStringLiteral("profileSignOut"));
    // The click alone does not mean the confirmation is visible yet; without the wait the picture
    // could show the tab as it was before.
    stage.rig.waitFor([&] { return stage.rig.isShown(QStringLiteral("profileSignOutConfirm")); });
}

void openPresenceMenu(Stage &stage)
{
    stage.rig.click(QStringLiteral("profileAvailability"));
    // One entry of the menu, the one for the "offline" presence value, is taken as the sign that
    // the menu is open.
    stage.rig.waitFor([&] { return stage.rig.isShown(QStringLiteral("profilePresenceoffline")); });
}

void refreshing(Stage &stage)
{
    // Sets the view's property by hand, and nothing in the step sets it back, so the look of a
    // running refresh does not depend on a request's timing.
    stage.rig.root()->setProperty("refreshing", true);
}

// The errors state fills four places at once: the phone error, the general error, and the presence
// and push sections. Its general error is split over two raw strings that the compiler joins, so
// the space at the end of the first part matters.
const ScreenRegistration wide(
    Screen(QStringLiteral("ProfileView"))
        .size(QSize(1000, 900))
        .state(QStringLiteral("twoColumns"), signedIn("registered").constData())
        .state(QStringLiteral("noContext"), R"({"phase": "signedIn", "registration": "disconnected"})")
        .state(QStringLiteral("offline"),
               signedIn("disconnected", R"(, "locallyOffline": true, "desiredPresence": "offline")").constData())
        .state(QStringLiteral("registering"), signedIn("registering", R"(, "notificationStatus": "prompt")").constData())
        .state(QStringLiteral("errors"),
               signedIn("error", R"(, "phoneError": "Ligação indisponível à central.", "error": "Não foi possível )"
                                 R"(mudar de extensão.", "sectionErrors": {"presence": "Não foi possível mudar o estado.", )"
                                 R"("push": "Não foi possível registar as notificações."})")
                   .constData())
        .state(QStringLiteral("confirmation"), signedIn("registered").constData(), confirmSignOut)
        .state(QStringLiteral("presenceMenu"), signedIn("registered").constData(), openPresenceMenu)
        .state(QStringLiteral("refreshing"), signedIn("registered").constData(), refreshing));

// The same view at 720 wide instead of 1000, which is what brings the single column. It is a
// second registration because the size belongs to the Screen, not to a state; its state name
// differs from those above.
const ScreenRegistration narrow(Screen(QStringLiteral("ProfileView"))
                                    .size(QSize(720, 1200))
                                    .state(QStringLiteral("oneColumn"), signedIn("registered").constData()));

}  // namespace
