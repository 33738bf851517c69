// The people screen: contacts, favourites only, the empty states, an error, a revealed swipe,
// the directory and its empty state, a member page and the new-contact sheet.
#include "people_harness.h"
#include "screen_registry.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace {

using velmora::screens::Screen;
using velmora::screens::ScreenRegistration;
using velmora::screens::Stage;

// Signed in to "acme" with three contacts and three team members, with `extra` fields.
QByteArray signedIn(const char *extra = "")
{
    // Extra fields are put just before the last closing brace, so they must begin with a comma.
    // Contacts 5 and 7 are favourites and 6 is not, which gives the favourites filter something to
    // hide. The three directory entries have one, two and no extensions.
    return QByteArray(R"({"phase": "signedIn", "context": {"user": {"id": 7, "name": "Ana Lima", "email": "ana@acme.test", )"
                      R"("role": "agent", "tenant": {"id": 1, "name": "Acme", "slug": "acme"}, "extensions": []}, )"
                      R"("device": {"id": "d-1"}}, "contacts": [)"
                      R"({"id": 5, "name": "Ana Maria Fonseca", "number": "912 345 678", "favorite": true}, )"
                      R"({"id": 6, "name": "Bruno Teixeira", "number": "300", "favorite": false}, )"
                      R"({"id": 7, "name": "Zé Pinto", "number": "+351 213 000 111", "favorite": true}], )"
                      R"("directory": [)"
                      R"({"id": 10, "name": "Carla Sousa", "extensions": [{"number": "201", "display_name": "Receção"}], )"
                      R"("presence": {"effectiveState": "disponivel"}}, )"
                      R"({"id": 11, "name": "Duarte Reis", "extensions": [{"number": "202"}, {"number": "203", "display_name": "Vendas"}], )"
                      R"("presence": {"effectiveState": "em_chamada"}}, )"
                      R"({"id": 12, "name": "Eva Matos", "extensions": [], "presence": {"effectiveState": "offline"}}])") +
           extra + "}";
}

// Has no context, unlike signedIn(); both empty states start from it, and the directory one only
// adds the step to the second tab.
const char *emptyLists = R"({"phase": "signedIn", "contacts": [], "directory": []})";

void team(Stage &stage)
{
    // Switches from the contacts to the directory; the wait keeps later steps from looking for
    // rows before the list is there.
    stage.rig.click(QStringLiteral("macChoice1"));
    stage.rig.waitForItem(QStringLiteral("directoryList"));
}

void favoritesOnly(Stage &stage) { stage.rig.click(QStringLiteral("favoritesToggle")); }

// The text occurs in no name or number of the three contacts, which the state depends on.
void noResults(Stage &stage) { stage.rig.type(QStringLiteral("macSearch"), QStringLiteral("xyz")); }

// The first contact dragged a third of the way from its leading edge and held there.
void revealSwipe(Stage &stage)
{
    // The row name ends in the contact id, so contact 5 must stay in the fixture. Without the row,
    // the state is drawn unswiped.
    QQuickItem *row = stage.rig.waitForItem(QStringLiteral("contactRow-5"));
    if (!row)
        return;
    QQuickWindow *window = stage.rig.window();
    // Starts 8 units inside the row's left edge at half its height, turned into scene coordinates
    // because QTest sends mouse events in window coordinates.
    const QPointF start = row->mapToScene(QPointF(8, row->height() / 2));
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start.toPoint());
    // Twelve moves, 16 ms apart, make this a drag rather than one jump. For a row 600 wide each
    // move adds 15, ending 180 from the start. The 0.3 comes before the division, so the
    // arithmetic stays in floating point.
    for (int i = 1; i <= 12; ++i)
        QTest::mouseMove(window, (start + QPointF(row->width() * 0.3 * i / 12, 0)).toPoint(), 16);
    // The button is never released: letting go would end the drag that holds the row open for the
    // picture.
    stage.rig.waitFor([&] { return stage.rig.isShown(QStringLiteral("favoriteSwipeTitle")); });
}

void memberPage(Stage &stage)
{
    // Member rows belong to the directory, so the tab has to be switched first.
    team(stage);
    // This row is named after the person, not the id, so renaming that directory entry in
    // signedIn() breaks the step.
    stage.rig.click(QStringLiteral("directoryRow-Duarte Reis"));
    stage.rig.waitForItem(QStringLiteral("memberPage"));
    // The page item can exist before it has come to rest, so the step waits on after finding it.
    stage.rig.settle(400);
}

void newContact(Stage &stage)
{
    stage.rig.click(QStringLiteral("newContact"));
    // The name field stands for the opened sheet; once it is there, a further settle follows
    // before the picture.
    stage.rig.waitForItem(QStringLiteral("contactName"));
    stage.rig.settle(300);
}

// The view is loaded through the QML text of the test harness instead of directly, so changes to
// that harness also change these pictures.
const ScreenRegistration people(
    Screen(QStringLiteral("PeopleView"))
        .qml(velmora::test::peopleHarness())
        .size(QSize(900, 720))
        .state(QStringLiteral("contacts"), signedIn().constData())
        .state(QStringLiteral("favoritesOnly"), signedIn().constData(), favoritesOnly)
        .state(QStringLiteral("contactsEmpty"), emptyLists)
        .state(QStringLiteral("noResults"), signedIn().constData(), noResults)
        .state(QStringLiteral("error"),
               signedIn(R"(, "sectionErrors": {"contacts": "Não foi possível carregar os contactos."})").constData())
        .state(QStringLiteral("swipe"), signedIn().constData(), revealSwipe)
        .state(QStringLiteral("directory"), signedIn().constData(), team)
        .state(QStringLiteral("directoryEmpty"), emptyLists, team)
        .state(QStringLiteral("member"), signedIn().constData(), memberPage)
        .state(QStringLiteral("newContact"), signedIn().constData(), newContact));

}  // namespace
