// The signed-in desktop window: each tab selected, the four status states, the tasks badge, no
// context, a hovered row.
#include "screen_registry.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace {

using velmora::screens::Screen;
using velmora::screens::ScreenRegistration;
using velmora::screens::Stage;

// The fixture of a signed-in window as user 7 of "acme", with `extra` fields.
QByteArray signedIn(const char *registration, const char *extra = "")
{
    return QByteArray(R"({"phase": "signedIn", "registration": ")") + registration +
           R"(", "context": {"user": {"id": 7, "name": "Ana Lima", "email": "ana@acme.test", "role": "agent", )"
           R"("tenant": {"id": 1, "name": "Acme", "slug": "acme"}}, "device": {"id": "d-1"}})" + extra + "}";
}

// Selects a tab and sets the badge's count.
std::function<void(Stage &)> show(int tab, int deskCount = 0)
{
    return [tab, deskCount](Stage &stage) {
        stage.rig.root()->setProperty("tab", tab);
        stage.rig.root()->setProperty("deskCount", deskCount);
    };
}

// Rests the pointer on a sidebar row.
void hoverRow(Stage &stage)
{
    QQuickItem *row = stage.rig.item(QStringLiteral("macSection2"));
    if (!row)
        return;
    // From elsewhere first: a move to where the pointer already is changes no hover.
    QTest::mouseMove(stage.rig.window(), QPoint(stage.rig.window()->width() - 10, 10));
    stage.rig.settle();
    const QPointF centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
    QTest::mouseMove(stage.rig.window(), centre.toPoint());
}

const ScreenRegistration desktop(
    Screen(QStringLiteral("MacDesktopView"))
        .state(QStringLiteral("dial"), signedIn("registered").constData(), show(0))
        .state(QStringLiteral("history"), signedIn("registered").constData(), show(1))
        .state(QStringLiteral("people"), signedIn("registered").constData(), show(2))
        .state(QStringLiteral("profile"), signedIn("registered").constData(), show(3))
        .state(QStringLiteral("desk"), signedIn("registered").constData(), show(4))
        .state(QStringLiteral("badge7"), signedIn("registered").constData(), show(0, 7))
        .state(QStringLiteral("badge99plus"), signedIn("registered").constData(), show(4, 120))
        .state(QStringLiteral("registered"), signedIn("registered").constData())
        .state(QStringLiteral("registering"), signedIn("registering").constData())
        .state(QStringLiteral("offline"), signedIn("registered", R"(, "locallyOffline": true)").constData())
        .state(QStringLiteral("noExtension"), signedIn("registered", R"(, "desktopExtensionUnavailable": true)").constData())
        .state(QStringLiteral("noContext"), R"({"phase": "signedIn", "registration": "disconnected"})")
        .state(QStringLiteral("hoveredRow"), signedIn("registered").constData(), hoverRow));

}  // namespace
