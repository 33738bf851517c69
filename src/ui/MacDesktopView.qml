import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Velmora.Ui

// The signed-in desktop window: the sidebar (brand, five tab rows, status, profile button) and
// the five tab pages, all alive for the window's life, only the selected one shown.
Control {
    id: view

    required property AppStore store
    required property NativePhone phone
    // The selected tab (0 dial, 1 calls, 2 people, 3 profile, 4 tasks) and the dial text; the
    // root window owns both and follows every write.
    property int tab: 0
    property string digits: ""
    // The tab row under the pointer (-1: none) and the tasks badge's count, written by the desk.
    property int hoveredTab: -1
    property int deskCount: 0

    // Fills the dial field with the number's dialable form and opens the dial tab; places no call.
    function dial(number) {
        view.digits = Texts.sanitizedDialString(number);
        view.tab = 0;
    }

    // The dial tab's links to the other tabs.
    function selectPeople() {
        view.tab = 2;
    }
    function selectHistory() {
        view.tab = 1;
    }

    // The tasks badge: the count up to 99, "99+" above, nothing below 1.
    function badgeText(count) {
        return count >= 100 ? "99+" : count >= 1 ? String(count) : "";
    }

    // The signed-in context ({} without one).
    readonly property var context: store.context
    // The desk starts over whenever this changes: user, tenant and device.
    readonly property string deskIdentity: (context.user ? String(context.user.id) : "0") + "-" + store.tenantSlug + "-"
                                           + (context.device ? String(context.device.id) : "")

    // What runs each time the window comes on screen.
    function appear() {
        Windows.applyMinimumWindowSize();
        TrayHook.attach(view.store);
    }

    objectName: "macDesktopView"
    font.pixelSize: Theme.desktopFont
    padding: 0
    background: Rectangle {
        color: Theme.windowBackground
    }

    // Shown in a shown window: each time this turns true the window has appeared.
    readonly property bool onScreen: visible && Window.window !== null && Window.visibility !== Window.Hidden
    // Whether the last appearance is still on screen, and whether the view is complete.
    property bool appeared: false
    property bool completed: false

    // Runs the appearance steps when the view has come on screen since the last look.
    function followScreen() {
        if (onScreen && !appeared)
            appear();
        appeared = onScreen;
    }

    onOnScreenChanged: if (completed)
                           followScreen()
    Component.onCompleted: {
        deskSlot.builtIdentity = deskIdentity;
        completed = true;
        followScreen();
    }

    onDeskIdentityChanged: if (completed && deskSlot.builtIdentity !== deskIdentity) {
                               deskSlot.builtIdentity = deskIdentity;
                               deskSlot.rebuild();
                           }

    // ---- The pages of the five tabs. A tab's own screen replaces its placeholder here; each
    // page gets the inputs of its slot (below) as initial properties, and the two-way values
    // (the dial's `digits`, the desk's `tab` and `count`) are wired at the slot.

    property Component dialPage: Component {
        MacDialView {}
    }
    property Component historyPage: Component {
        HistoryView {}
    }
    property Component peoplePage: Component {
        PeopleView {}
    }
    property Component deskPage: Component {
        MacDeskView {}
    }
    property Component profilePage: Component {
        ProfileView {}
    }

    // The update banner's place above the window while no call exists.
    Component {
        id: updateBanner
        UpdateBanner {
            updates: UpdateSource.updates
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Loader {
            objectName: "macUpdateBannerSlot"
            Layout.fillWidth: true
            // Explicit: a layout keeps the last height of an item whose implicit height is 0.
            Layout.preferredHeight: implicitHeight
            active: view.phone.callCount === 0
            sourceComponent: updateBanner
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Rectangle {
                objectName: "macSidebar"
                Layout.fillHeight: true
                Layout.preferredWidth: Theme.sidebarWidth
                color: Theme.sidebarBackground

                ColumnLayout {
                    anchors.fill: parent
                    anchors.leftMargin: Theme.sidebarPaddingH
                    anchors.rightMargin: Theme.sidebarPaddingH
                    anchors.topMargin: Theme.sidebarPaddingV
                    anchors.bottomMargin: Theme.sidebarPaddingV
                    spacing: Theme.sidebarSpacing

                    RowLayout {
                        Layout.leftMargin: Theme.sidebarBlockPadding
                        Layout.rightMargin: Theme.sidebarBlockPadding
                        Layout.topMargin: Theme.sidebarHeaderTop
                        Layout.bottomMargin: Theme.sidebarHeaderBottom
                        spacing: Theme.sidebarHeaderSpacing

                        Image {
                            Layout.preferredWidth: Theme.sidebarBrandSize
                            Layout.preferredHeight: Theme.sidebarBrandSize
                            source: "brand.svg"
                            sourceSize.width: Theme.sidebarBrandSize * 2
                            sourceSize.height: Theme.sidebarBrandSize * 2
                            fillMode: Image.PreserveAspectFit
                        }
                        Text {
                            objectName: "macBrand"
                            text: "Velmora."
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.sidebarBrandFont
                            font.weight: Theme.semibold
                            color: Theme.text
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.sidebarRowGap

                        // In row order: "Tarefas" (4) stands above "Perfil" (3).
                        MacSidebarButton {
                            Layout.fillWidth: true
                            index: 0
                            title: "Ligar"
                            symbol: "square.grid.3x3"
                            selectedTab: view.tab
                            hoveredTab: view.hoveredTab
                            onSelectTab: tabIndex => view.tab = tabIndex
                            onHoverTab: tabIndex => view.hoveredTab = tabIndex
                        }
                        MacSidebarButton {
                            Layout.fillWidth: true
                            index: 1
                            title: "Chamadas"
                            symbol: "clock"
                            selectedTab: view.tab
                            hoveredTab: view.hoveredTab
                            onSelectTab: tabIndex => view.tab = tabIndex
                            onHoverTab: tabIndex => view.hoveredTab = tabIndex
                        }
                        MacSidebarButton {
                            Layout.fillWidth: true
                            index: 2
                            title: "Pessoas"
                            symbol: "person.2"
                            selectedTab: view.tab
                            hoveredTab: view.hoveredTab
                            onSelectTab: tabIndex => view.tab = tabIndex
                            onHoverTab: tabIndex => view.hoveredTab = tabIndex
                        }
                        MacSidebarButton {
                            Layout.fillWidth: true
                            index: 4
                            title: "Tarefas"
                            symbol: "checklist"
                            selectedTab: view.tab
                            hoveredTab: view.hoveredTab
                            badge: view.badgeText(view.deskCount)
                            onSelectTab: tabIndex => view.tab = tabIndex
                            onHoverTab: tabIndex => view.hoveredTab = tabIndex
                        }
                        MacSidebarButton {
                            Layout.fillWidth: true
                            index: 3
                            title: "Perfil"
                            symbol: "person.crop.circle"
                            selectedTab: view.tab
                            hoveredTab: view.hoveredTab
                            onSelectTab: tabIndex => view.tab = tabIndex
                            onHoverTab: tabIndex => view.hoveredTab = tabIndex
                        }
                    }

                    Item {
                        Layout.fillHeight: true
                        Layout.minimumHeight: Theme.sidebarMinimumGap
                    }

                    MacSidebarStatus {
                        Layout.fillWidth: true
                        Layout.leftMargin: Theme.sidebarBlockPadding
                        Layout.rightMargin: Theme.sidebarBlockPadding
                        Layout.bottomMargin: Theme.sidebarBlockPadding
                        store: view.store
                        phone: view.phone
                        onOpenProfile: view.tab = 3
                    }
                }
            }

            Rectangle {
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                color: Theme.hairline
            }

            Item {
                objectName: "macContent"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true

                // Stacked in the order dial, history, people, desk, profile.
                MacTabSlot {
                    id: dialSlot

                    anchors.fill: parent
                    index: 0
                    selected: view.tab === 0
                    page: view.dialPage
                    properties: ({
                            "store": view.store,
                            "phone": view.phone,
                            "selectPeople": view.selectPeople,
                            "selectHistory": view.selectHistory
                        })

                    Binding {
                        target: dialSlot.rootPage
                        property: "digits"
                        value: view.digits
                        when: dialSlot.rootPage !== null
                    }
                    Connections {
                        target: dialSlot.rootPage
                        function onDigitsChanged() {
                            view.digits = dialSlot.rootPage.digits;
                        }
                    }
                }
                MacTabSlot {
                    anchors.fill: parent
                    index: 1
                    selected: view.tab === 1
                    page: view.historyPage
                    properties: ({
                            "store": view.store,
                            "dial": view.dial
                        })
                }
                MacTabSlot {
                    anchors.fill: parent
                    index: 2
                    selected: view.tab === 2
                    page: view.peoplePage
                    properties: ({
                            "store": view.store,
                            "dial": view.dial
                        })
                }
                MacTabSlot {
                    id: deskSlot

                    // The identity the desk was built for.
                    property string builtIdentity

                    anchors.fill: parent
                    index: 4
                    selected: view.tab === 4
                    page: view.deskPage
                    properties: ({
                            "store": view.store,
                            "phone": view.phone
                        })
                    onRootPageChanged: view.deskCount = rootPage ? rootPage.count : 0

                    Binding {
                        target: deskSlot.rootPage
                        property: "tab"
                        value: view.tab
                        when: deskSlot.rootPage !== null
                    }
                    Connections {
                        target: deskSlot.rootPage
                        function onTabChanged() {
                            view.tab = deskSlot.rootPage.tab;
                        }
                        function onCountChanged() {
                            view.deskCount = deskSlot.rootPage.count;
                        }
                    }
                }
                MacTabSlot {
                    anchors.fill: parent
                    index: 3
                    selected: view.tab === 3
                    page: view.profilePage
                    properties: ({
                            "store": view.store,
                            "phone": view.phone
                        })
                }
            }
        }
    }
}
