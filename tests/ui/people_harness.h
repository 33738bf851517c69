// The people screen as the desktop window's tab has it: the root page of a StackView, with a
// dial function that keeps the numbers it is given (`dialed`).
#pragma once

#include <QByteArray>

namespace velmora::test {

inline QByteArray peopleHarness()
{
    return R"(
import QtQuick
import QtQuick.Controls
import Velmora.Ui
Item {
    id: harness
    required property AppStore store
    property var phone
    property var dialed: []
    property alias depth: stack.depth
    property alias busy: stack.busy
    StackView {
        id: stack
        anchors.fill: parent
        Component.onCompleted: stack.push("PeopleView.qml", {"store": harness.store,
                                          "dial": number => harness.dialed = harness.dialed.concat([number])},
                                          StackView.Immediate)
    }
}
)";
}

}  // namespace velmora::test
