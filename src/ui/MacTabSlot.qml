import QtQuick
import QtQuick.Controls

// One tab of the desktop window: a navigation stack of its own over the tab's page. Only the
// selected slot is shown, takes input and is exposed to accessibility; the others keep their
// state.
Item {
    id: slot

    required property int index
    required property bool selected
    // The tab's root page and its initial properties (read when the page is built).
    required property Component page
    property var properties: ({})
    // The page the stack was built over (its own type); null before.
    readonly property var rootPage: stack.rootPage

    // Drops the stack and its pushed screens and builds the page anew.
    function rebuild() {
        stack.clear(StackView.Immediate);
        stack.rootPage = stack.push(page, properties, StackView.Immediate);
    }

    objectName: "macPage" + index
    opacity: selected ? 1 : 0
    visible: selected
    enabled: selected
    z: selected ? 1 : 0
    clip: true
    Accessible.ignored: !selected

    StackView {
        id: stack

        property var rootPage: null

        anchors.fill: parent
        Component.onCompleted: rootPage = push(slot.page, slot.properties, StackView.Immediate)
    }
}
