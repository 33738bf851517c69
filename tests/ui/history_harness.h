// The history screen on a navigation stack of its own, as the desktop window's tab holds it,
// with a dial function that records the numbers it is given (`dialed`).
#pragma once

#include <QByteArray>

namespace velmora::test {

inline QByteArray historyHarness()
{
    return R"(
import QtQuick
import QtQuick.Controls
import Velmora.Ui

StackView {
    id: stack

    property AppStore store
    property string dialed: ""

    function dial(number) {
        stack.dialed = number;
    }

    Component {
        id: page

        HistoryView {}
    }
    Component.onCompleted: push(page, {"store": stack.store, "dial": stack.dial}, StackView.Immediate)
}
)";
}

}  // namespace velmora::test
