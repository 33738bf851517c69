// The sign-in screen and its password-recovery sheet.
#include "screen_registry.h"

#include <QObject>
#include <QQuickItem>

namespace {

using velmora::screens::Screen;
using velmora::screens::ScreenRegistration;
using velmora::screens::Stage;

// Must stay plain ASCII, or at least Latin-1, since both users of it decode it with fromLatin1.
const char *example = "ana.silva@empresa.pt";

// Narrows the fixture's properties to the single "store" entry. If the fixture had no such key,
// the entry would still be there, holding an invalid QVariant.
QVariantMap storeOnly(velmora::test::AppStoreFixture &fixture)
{
    return {{QStringLiteral("store"), fixture.properties().value(QStringLiteral("store"))}};
}

void fill(Stage &stage)
{
    stage.rig.type(QStringLiteral("loginEmail"), QString::fromLatin1(example));
    stage.rig.type(QStringLiteral("loginPassword"), QStringLiteral("xxxxxxxxxx"));
    // Focus is moved to the view after both fields are typed, so this has to stay last. The item
    // must exist, as the pointer is used directly.
    stage.rig.item(QStringLiteral("loginView"))->forceActiveFocus();
}

// The sheet opened with the example address, then its view state set as `fields` says.
std::function<void(Stage &)> sheet(QVariantMap fields)
{
    // The map is captured by value because the returned step runs after sheet() has ended.
    return [fields](Stage &stage) {
        stage.rig.type(QStringLiteral("loginEmail"), QString::fromLatin1(example));
        stage.rig.click(QStringLiteral("loginRecovery"));
        // The recovery view is looked up once its email field has appeared; looking earlier could
        // find nothing, and the loop below uses the pointer directly.
        stage.rig.waitForItem(QStringLiteral("recoveryEmail"));
        QObject *view = stage.rig.find(QStringLiteral("recoveryView"));
        // A QVariantMap iterates in key order, so the second step sets code, confirmation,
        // password and then sent, whatever the order in the initialiser. An empty map sets nothing
        // and leaves the sheet as it opened.
        for (auto it = fields.begin(); it != fields.end(); ++it)
            view->setProperty(it.key().toLatin1().constData(), it.value());
    };
}

// Has to be defined above the recovery registration: globals of one file are initialised from top
// to bottom, and that registration copies this map.
const QVariantMap secondStep{{"sent", true}, {"code", "482913"}, {"password", "xxxxxxxxxx"}, {"confirmation", "xxxxxxxxxx"}};

// Works on its own copy, so the constant passed in stays as it was. An existing key is replaced;
// adding "working" to the second step gives five entries.
QVariantMap with(QVariantMap fields, const QString &key, const QVariant &value)
{
    fields.insert(key, value);
    return fields;
}

// The filled, working and error states share the same typed input and differ just in the fixture's
// JSON.
const ScreenRegistration login(
    Screen(QStringLiteral("LoginView"))
        .properties(storeOnly)
        .state(QStringLiteral("empty"), R"({"phase": "signedOut"})")
        .state(QStringLiteral("focused"), R"({"phase": "signedOut"})",
               [](Stage &stage) { stage.rig.item(QStringLiteral("loginEmail"))->forceActiveFocus(); })
        .state(QStringLiteral("filled"), R"({"phase": "signedOut"})", fill)
        .state(QStringLiteral("working"), R"({"phase": "signedOut", "working": true})", fill)
        .state(QStringLiteral("error"), R"({"phase": "signedOut", "error": "As credenciais não são válidas."})", fill));

// The sheet has no view of its own to load here, so the screen keeps its own name but opens
// LoginView and clicks its way in. The fixture is the same for all five states; what differs is
// the map given to sheet().
const ScreenRegistration recovery(
    Screen(QStringLiteral("RecoveryView"))
        .view(QStringLiteral("LoginView"))
        .properties(storeOnly)
        .state(QStringLiteral("first"), R"({"phase": "signedOut"})", sheet({}))
        .state(QStringLiteral("error"), R"({"phase": "signedOut"})",
               sheet({{"error", QStringLiteral("Não existe conta com este email.")}}))
        .state(QStringLiteral("second"), R"({"phase": "signedOut"})", sheet(secondStep))
        .state(QStringLiteral("working"), R"({"phase": "signedOut"})", sheet(with(secondStep, "working", true)))
        .state(QStringLiteral("final"), R"({"phase": "signedOut"})", sheet({{"finished", true}})));

}  // namespace
