// The signed-in desktop window with the update banner offering 2.1.0, and without an offer.
#include "screen_registry.h"

#include "desktop/mac_updates.h"

#include <QObject>

namespace {

using velmora::desktop::MacRelease;
using velmora::desktop::MacUpdates;
using velmora::screens::Screen;
using velmora::screens::ScreenRegistration;
using velmora::screens::Stage;

// Shared by both states, so the offer is the one thing that differs between their pictures.
const char *const signedIn =
    "{\"phase\": \"signedIn\", \"registration\": \"registered\", \"context\": {\"user\": {\"id\": 7, \"name\": "
    "\"Ana Lima\", \"email\": \"ana@acme.test\", \"role\": \"agent\", \"tenant\": {\"id\": 1, \"name\": \"Acme\", "
    "\"slug\": \"acme\"}}, \"device\": {\"id\": \"d-1\"}}}";

// Offers `release` in the process's checker while this view lives.
std::function<void(Stage &)> offer(std::optional<MacRelease> release)
{
    // The release is copied into the step, which runs after offer() has returned.
    return [release](Stage &stage) {
        MacUpdates::shared().setInvitation(release);
        // The checker is shared by the whole process, so an offer left in it would also appear in
        // windows drawn later. Clearing it is tied to the root's destruction; the lambda captures
        // nothing and so cannot outlive anything it needs.
        QObject::connect(stage.rig.root(), &QObject::destroyed,
                         [] { MacUpdates::shared().setInvitation(std::nullopt); });
    };
}

// The second state sets an empty offer explicitly, so it does not depend on what was in the
// checker before.
const ScreenRegistration banner(
    Screen(QStringLiteral("MacDesktopView"))
        .state(QStringLiteral("updateOffered"), signedIn,
               offer(MacRelease{QStringLiteral("2.1.0"),
                                QUrl(QStringLiteral("https://api.velmora.app/storage/downloads/velmora/linux/2.1.0/"
                                                    "velmora_2.1.0_amd64.deb"))}))
        .state(QStringLiteral("noUpdate"), signedIn, offer(std::nullopt)));

}  // namespace
