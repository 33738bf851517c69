// The contact detail (a favourite and not, an error, unavailable, the delete confirmation) and
// the contact editor (new, editing, invalid input, saving, an error).
#include "screen_registry.h"

#include <QQuickItem>

namespace {

using velmora::screens::Screen;
using velmora::screens::ScreenRegistration;
using velmora::screens::Stage;

// The detail of contact 5, pushed on a stack over an empty first page.
const char *detailHarness = R"(
import QtQuick
import QtQuick.Controls
import Velmora.Ui
Item {
    id: harness
    required property AppStore store
    property var phone
    StackView {
        anchors.fill: parent
        initialItem: Item {}
        Component.onCompleted: push("ContactDetailView.qml", {"store": harness.store, "contactID": 5, "dial": number => {}},
                                    StackView.Immediate)
    }
}
)";

// The editor over an empty window: for the store's first contact, or a new one.
QByteArray editorHarness(bool withContact)
{
    // The raw string is cut at the contact property to put in an expression:
    // harness.store.contacts[0] or null. The first is an index, not an id, so with signedIn() it
    // gives contact 5 because Ana is listed first.
    return QByteArray(R"(
import QtQuick
import Velmora.Ui
Rectangle {
    id: harness
    required property AppStore store
    property var phone
    color: Theme.windowBackgroundColor
    ContactEditor {
        store: harness.store
        contact: )") + (withContact ? "harness.store.contacts[0]" : "null") + R"(
    }
}
)";
}

// Signed in to "acme" with Ana (contact 5) and Zé, with `extra` fields.
QByteArray signedIn(bool favorite, const char *extra = "")
{
    // The text of `extra` lands between the contacts array and the closing brace, so it must bring
    // its own leading comma: `, "working": true` ends the JSON as `], "working": true}`. The
    // adjacent raw strings are joined by the compiler before the first + applies.
    return QByteArray(R"({"phase": "signedIn", "context": {"user": {"id": 7, "name": "Ana Lima", "email": "ana@acme.test", )"
                      R"("role": "agent", "tenant": {"id": 1, "name": "Acme", "slug": "acme"}, "extensions": []}, )"
                      R"("device": {"id": "d-1"}}, "contacts": [)"
                      R"({"id": 5, "name": "Ana Maria Fonseca", "number": "912 345 678", "canonicalNumber": "+351912345678", "favorite": )") +
           (favorite ? "true" : "false") + R"(}, {"id": 6, "name": "Zé", "number": "300", "favorite": false}])" + extra + "}";
}

void openEditor(Stage &stage)
{
    // open() is a method of the QML object, so it is called by name through the meta-object
    // system.
    QMetaObject::invokeMethod(stage.rig.find(QStringLiteral("contactEditor")), "open");
    // Callers go on to type into the form, so this returns once the name field is there.
    stage.rig.waitForItem(QStringLiteral("contactName"));
}

void invalidInput(Stage &stage)
{
    // The fields come with the open editor, so it has to be opened before anything is typed.
    openEditor(stage);
    // Neither field is left blank: the name is three spaces and the number has no digit, so a
    // check for mere emptiness would let both through.
    stage.rig.type(QStringLiteral("contactName"), QStringLiteral("   "));
    stage.rig.type(QStringLiteral("contactNumber"), QStringLiteral("abc"));
}

void confirmDelete(Stage &stage)
{
    stage.rig.click(QStringLiteral("contactDelete"));
    // The click only asks for the dialog. Waiting until it is shown, and not just present, keeps
    // the picture from being taken too early.
    stage.rig.waitFor([&] { return stage.rig.isShown(QStringLiteral("contactDeleteConfirm")); });
}

// The harness asks for contact 5 in each state; "unavailable" lists contact 6 alone, so the lookup
// finds nothing. The arrays from signedIn() are temporaries that live until this whole initialiser
// ends, and the pointers from constData() are valid no longer than that.
const ScreenRegistration detail(
    Screen(QStringLiteral("ContactDetailView"))
        .qml(detailHarness)
        .state(QStringLiteral("favorite"), signedIn(true).constData())
        .state(QStringLiteral("notFavorite"), signedIn(false).constData())
        .state(QStringLiteral("error"), signedIn(true, R"(, "error": "Não foi possível apagar o contacto.")").constData())
        .state(QStringLiteral("unavailable"),
               R"({"phase": "signedIn", "contacts": [{"id": 6, "name": "Zé", "number": "300", "favorite": false}]})")
        .state(QStringLiteral("deleteDialog"), signedIn(false).constData(), confirmDelete));

// The harness belongs to the whole screen and fixes the contact, so the editor is registered twice
// under one name: here with null, below with the first contact.
const ScreenRegistration newEditor(Screen(QStringLiteral("ContactEditor"))
                                       .qml(editorHarness(false))
                                       .state(QStringLiteral("new"), signedIn(false).constData(), openEditor)
                                       .state(QStringLiteral("invalid"), signedIn(false).constData(), invalidInput));

// The three states open the editor in the same way; the `working` and `error` fields in the store
// tell them apart.
const ScreenRegistration editingEditor(
    Screen(QStringLiteral("ContactEditor"))
        .qml(editorHarness(true))
        .state(QStringLiteral("editing"), signedIn(true).constData(), openEditor)
        .state(QStringLiteral("saving"), signedIn(true, R"(, "working": true)").constData(), openEditor)
        .state(QStringLiteral("error"), signedIn(true, R"(, "error": "Preenche o nome e um número válido.")").constData(),
               openEditor));

}  // namespace
