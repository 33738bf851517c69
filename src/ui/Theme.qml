pragma Singleton
import QtQuick
import Velmora.Ui

// Every colour, size and font role of the views. Colours follow the system palette where a
// role matches one, and fixed values for the named colours. One name per role: add a role
// here under the name the views use.
QtObject {
    id: theme

    // The scheme: dark by preference (a dark Fusion palette); light pictures set it false.
    readonly property bool dark: Appearance.dark
    // The desktop's reduce-motion setting.
    readonly property bool reduceMotion: Appearance.reduceMotion

    readonly property SystemPalette system: SystemPalette {
        colorGroup: SystemPalette.Active
    }

    // ---- The roles that change with the scheme: the application's, and the dark ones of the
    // views that are always dark (which hand them to the shared pieces they show).
    readonly property ThemeRoles roles: ThemeRoles {
        dark: theme.dark
        paletteText: theme.system.windowText
    }
    readonly property ThemeRoles darkRoles: ThemeRoles {
        alwaysDark: true
        dark: true
        paletteText: Appearance.darkColor("windowText")
    }
    // The Qt Quick Controls palette of an always-dark subtree: the dark scheme's palette. The
    // roles whose disabled colour differs are set by group (a role set for all groups could
    // override the disabled one, whatever the order of the lines).
    readonly property Palette darkPalette: Palette {
        window: Appearance.darkColor("window")
        active.windowText: Appearance.darkColor("windowText")
        inactive.windowText: Appearance.darkColor("windowText")
        base: Appearance.darkColor("base")
        alternateBase: Appearance.darkColor("alternateBase")
        toolTipBase: Appearance.darkColor("toolTipBase")
        toolTipText: Appearance.darkColor("toolTipText")
        placeholderText: Appearance.darkColor("placeholderText")
        active.text: Appearance.darkColor("text")
        inactive.text: Appearance.darkColor("text")
        button: Appearance.darkColor("button")
        active.buttonText: Appearance.darkColor("buttonText")
        inactive.buttonText: Appearance.darkColor("buttonText")
        brightText: Appearance.darkColor("brightText")
        light: Appearance.darkColor("light")
        midlight: Appearance.darkColor("midlight")
        mid: Appearance.darkColor("mid")
        dark: Appearance.darkColor("dark")
        shadow: Appearance.darkColor("shadow")
        highlight: Appearance.darkColor("highlight")
        highlightedText: Appearance.darkColor("highlightedText")
        link: Appearance.darkColor("link")
        disabled.text: Appearance.darkColor("disabledText")
        disabled.windowText: Appearance.darkColor("disabledWindowText")
        disabled.buttonText: Appearance.darkColor("disabledButtonText")
    }

    // ---- Named colours
    readonly property color accent: Qt.rgba(40 / 255, 240 / 255, 199 / 255, 1)
    readonly property color accentColor: accent
    readonly property color red: roles.red
    readonly property color green: roles.green
    readonly property color orange: roles.orange
    readonly property color gray: "#8e8e93"
    readonly property color black: "#000000"
    readonly property color white: "#ffffff"

    // ---- Shared window colours
    readonly property color windowBackgroundColor: roles.windowBackground
    readonly property color surfaceColor: roles.cardBackground

    // ---- The desktop palette
    readonly property color windowBackground: windowBackgroundColor
    readonly property color sidebarBackground: dark ? Qt.rgba(0.041, 0.047, 0.052, 1) : "#e6e7ea"
    readonly property color cardBackground: surfaceColor
    readonly property color insetBackground: roles.insetBackground
    readonly property color hairline: roles.hairline

    // ---- System roles
    readonly property color background: system.window
    readonly property color secondaryBackground: system.base
    readonly property color groupedBackground: dark ? "#000000" : "#f2f2f7"
    readonly property color text: roles.text
    readonly property color secondaryText: roles.secondaryText
    readonly property color separator: roles.separator
    readonly property color highlight: system.highlight

    // ---- Text sizes (pixels; one design point is one pixel)
    readonly property int caption: 12
    readonly property int footnote: 13
    readonly property int subheadline: 15
    readonly property int callout: 16
    readonly property int body: 17
    readonly property int headline: 17
    readonly property int title3: 20
    readonly property int title2: 22
    readonly property int title: 28
    readonly property int largeTitle: 34
    // Weights by name: headline is semibold.
    readonly property int headlineWeight: Font.DemiBold
    readonly property int semibold: Font.DemiBold
    readonly property int medium: Font.Medium
    readonly property int bold: Font.Bold

    // ---- Explicit sizes of the shared views
    readonly property int primaryButtonFont: 16
    readonly property int primaryButtonRadius: 19
    readonly property int primaryButtonPaddingV: 17
    readonly property int primaryButtonPaddingH: 20
    readonly property real pressedOpacity: 0.75
    readonly property real disabledTextOpacity: 0.5
    readonly property real disabledFillOpacity: 0.12
    readonly property int errorBannerFont: 14
    readonly property int errorBannerPadding: 14
    readonly property int errorBannerRadius: 14
    readonly property real errorBannerFillOpacity: 0.09
    readonly property real avatarFontRatio: 0.34
    readonly property int avatarDefaultSize: 40
    readonly property real avatarFillOpacity: 0.1
    readonly property int launchBrandWidth: 72
    readonly property int launchSpacing: 30
    readonly property int launchTurnMs: 1500
    readonly property int errorBrandWidth: 64
    readonly property int testingBannerFont: 16
    readonly property int testingBannerPadding: 5
    readonly property real testingBannerOpacity: 0.2
    readonly property int offlineBannerPadding: 8
    readonly property real offlineBannerOpacity: 0.18
    readonly property int callBannerPadding: 14
    readonly property int errorScreenButtonWidth: 360
    readonly property int serviceTickMs: 30000
    // One-point dividers.
    readonly property int hairlineWidth: 1
    // The caller context card.
    readonly property int callerContextFont: 14
    readonly property int callerContextPadding: 16
    readonly property int callerContextRadius: 18
    readonly property int callerContextPreviewLines: 3
    // The internal transfer directory.
    readonly property int transferDirectoryFont: 16
    readonly property int transferDirectoryMinimumWidth: 560
    readonly property int transferDirectoryMinimumHeight: 540
    readonly property int transferRowFont: 14
    readonly property int transferRowSpacing: 14
    readonly property int transferRowLineSpacing: 4

    // ---- Radii and spacings
    readonly property int radiusSmall: 8
    readonly property int radiusMedium: 14
    readonly property int radiusLarge: 18
    readonly property int spacingSmall: 8
    readonly property int spacing: 12
    readonly property int spacingLarge: 20
    readonly property int spacingXL: 28

    // ---- Windows and sheets
    readonly property int windowMinimumWidth: 900
    readonly property int windowMinimumHeight: 680
    readonly property int inCallSheetMinimumWidth: 820
    readonly property int inCallSheetMinimumHeight: 640
    readonly property int sheetMinimumWidth: 420
    readonly property int sheetMinimumHeight: 300
    readonly property int callNoteSheetMinimumWidth: 560
    readonly property int callNoteSheetMinimumHeight: 540
    readonly property int symbolSize: 17

    // ---- Sign-in and password recovery
    readonly property int loginPadding: 36
    readonly property int loginSpacing: 56
    readonly property int loginColumnWidth: 268
    readonly property int loginColumnSpacing: 28
    readonly property int loginBrandSize: 42
    readonly property int loginBrandFont: 28
    readonly property int loginTitleFont: 24
    readonly property int loginTitleSpacing: 14
    readonly property int loginBodyFont: 16
    readonly property int loginNoteFont: 14
    readonly property int loginPanelWidth: 420
    readonly property int loginPanelPadding: 28
    readonly property int loginPanelSpacing: 22
    readonly property int loginPanelRadius: 22
    readonly property color loginPanelBorder: dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.06)
    readonly property int loginGroupSpacing: 10
    readonly property int loginFieldHeight: 56
    readonly property int loginFieldPadding: 16
    readonly property int loginFieldTrailingPadding: 4
    readonly property int loginFieldRadius: 12
    readonly property color loginFieldBorder: dark ? Qt.rgba(1, 1, 1, 0.15) : Qt.rgba(0, 0, 0, 0.15)
    readonly property int focusBorderWidth: 2
    readonly property int loginEyeSize: 48
    readonly property int loginSubmitHeight: 52
    readonly property int loginProgressSize: 18
    readonly property real notReadyOpacity: 0.45
    readonly property int minimumTapHeight: 44
    readonly property int recoverySheetMinimumWidth: 560
    readonly property int recoverySheetMinimumHeight: 540
    readonly property int recoveryFont: 16
    readonly property int recoveryFieldHeight: 36

    // ---- Fonts
    readonly property string symbolFont: Symbols.fontFamily

    // ---- The desktop window: sidebar, tab rows, status block
    readonly property int desktopFont: 14
    readonly property int desktopSmallFont: 13
    readonly property int desktopRowMinHeight: 40
    readonly property int sidebarWidth: 178
    readonly property int sidebarPaddingH: 12
    readonly property int sidebarPaddingV: 14
    readonly property int sidebarSpacing: 18
    readonly property int sidebarBlockPadding: 12
    readonly property int sidebarHeaderTop: 14
    readonly property int sidebarHeaderBottom: 10
    readonly property int sidebarHeaderSpacing: 10
    readonly property int sidebarBrandSize: 28
    readonly property int sidebarBrandFont: 18
    readonly property int sidebarRowGap: 2
    readonly property int sidebarMinimumGap: 16
    readonly property int sidebarRowPadding: 10
    readonly property int sidebarRowInset: 3
    readonly property int sidebarRowMinHeight: 38
    readonly property int sidebarRowSpacing: 12
    readonly property int sidebarRowRadius: 8
    readonly property int sidebarSymbolWidth: 23
    readonly property int sidebarSymbolFont: 16
    readonly property int sidebarStatusSpacing: 6
    readonly property int sidebarProfileMinHeight: 36
    readonly property int sidebarAvatarSize: 30
    readonly property color sidebarRowText: Qt.rgba(text.r, text.g, text.b, 0.72)
    readonly property color sidebarRowHoveredFill: Qt.rgba(text.r, text.g, text.b, 0.035)
    readonly property color sidebarRowSelectedFill: Qt.rgba(accent.r, accent.g, accent.b, 0.085)
    readonly property color sidebarRowSelectedOutline: Qt.rgba(accent.r, accent.g, accent.b, 0.14)
    readonly property color sidebarProfileText: Qt.rgba(text.r, text.g, text.b, 0.85)
    readonly property color registeredStatus: Qt.rgba(accent.r, accent.g, accent.b, 0.9)

    // ---- The desktop controls (keypad, page header, search field, choice bar, toolbar
    // button, audio selectors). "Ink" is white in the dark scheme, black in the light one.
    readonly property color controlInk: roles.controlInk
    readonly property int controlHeight: 36
    readonly property int controlFont: 14
    readonly property int controlPadding: 14
    readonly property int keyFont: 18
    readonly property int keyRadius: 9
    readonly property int keyMinimumWidth: 10
    readonly property int keypadSpacing: 8
    readonly property color keyForeground: roles.keyForeground
    readonly property color keyFill: roles.keyFill
    readonly property color keyPressedFill: roles.keyPressedFill
    readonly property color keyOutline: roles.keyOutline
    readonly property int pageHeaderSpacing: 16
    readonly property int searchSpacing: 10
    readonly property int searchClearPadding: 2
    readonly property color focusOutline: Qt.rgba(accent.r, accent.g, accent.b, 0.7)
    readonly property int focusOutlineWidth: 2
    readonly property int clearGlyphFrame: 36
    readonly property int choiceSpacing: 6
    readonly property color choiceForeground: Qt.rgba(controlInk.r, controlInk.g, controlInk.b, 0.6)
    readonly property color choiceSelectedFill: Qt.rgba(accent.r, accent.g, accent.b, 0.08)
    readonly property color choiceSelectedOutline: Qt.rgba(accent.r, accent.g, accent.b, 0.14)
    readonly property color toolbarFill: Qt.rgba(controlInk.r, controlInk.g, controlInk.b, 0.025)
    readonly property color toolbarForeground: Qt.rgba(controlInk.r, controlInk.g, controlInk.b, 0.72)
    readonly property int toolTipDelay: 600
    readonly property int audioMenuSpacingStacked: 10
    readonly property int audioMenuSpacingSideBySide: 14
    readonly property int audioRowSpacing: 12
    readonly property int audioLineSpacing: 5
    readonly property int audioPaddingV: 7
    readonly property int audioMinimumHeight: 48
    readonly property int audioRadius: 12
    readonly property int audioSymbolFrame: 24
    readonly property int audioBusyWidth: 16
    readonly property color audioSymbolColor: roles.audioSymbolColor
    readonly property color audioNameColor: roles.audioNameColor
    readonly property color audioChevronColor: roles.audioChevronColor

    // The profile tab.
    readonly property int profilePadding: 28
    readonly property int profileTwoColumnWidth: 700
    readonly property int profileContentSpacing: 24
    readonly property int profileFooterTop: 4
    readonly property int profileCardPadding: 20
    readonly property int profileCardRadius: 14
    readonly property int profileCardSpacing: 14
    readonly property int profileTitleFont: 18
    readonly property int profileAvatarSize: 48
    readonly property int profileAccountSpacing: 7
    readonly property int profileInsetHeight: 48
    readonly property int profileInsetRadius: 10
    readonly property int profileActionPadding: 12
    readonly property int profileRowSpacing: 10
    readonly property int profileDotSize: 8
    readonly property int profileBusySize: 18
    readonly property int profilePullDistance: 60
    readonly property color profileSignOutColor: Qt.rgba(red.r, red.g, red.b, 0.9)
    readonly property real profileSignOutFillOpacity: 0.055
    readonly property real profileSignOutOutlineOpacity: 0.14
    // ---- The dial tab
    readonly property int dialPagePadding: 20
    readonly property int dialPageSpacing: 18
    readonly property int dialHeaderSpacing: 7
    readonly property int dialCardWidth: 268
    readonly property int dialCardPadding: 16
    readonly property int dialCardSpacing: 12
    readonly property int dialNumberSpacing: 8
    readonly property int dialNumberBoxHeight: 46
    readonly property int dialNumberLeading: 14
    readonly property int dialNumberTrailing: 4
    readonly property int dialNumberFont: 20
    readonly property int dialClearSize: 14
    readonly property int dialKeyHeight: 40
    readonly property int dialCallHeight: 44
    readonly property int dialCallSpacing: 10
    readonly property int dialCallFont: 14
    readonly property int dialColumnSpacing: 14
    readonly property int dialListsSpacing: 18
    readonly property int dialListsBottom: 8
    readonly property int dialNoticeSpacing: 10
    readonly property int dialSectionSpacing: 4
    readonly property int dialSectionHeaderHeight: 36
    readonly property int dialSectionTitleFont: 14
    readonly property int dialRowSpacing: 12
    readonly property int dialRecentIconFont: 15
    readonly property int dialRecentIconWidth: 20
    readonly property int dialRecentLineSpacing: 5
    readonly property int dialRecentPaddingV: 6
    readonly property int dialRecentMinHeight: 48
    readonly property int dialEmptyPaddingV: 16
    readonly property int dialFavoriteAvatar: 30
    readonly property int dialFavoriteMinHeight: 40
    readonly property int dialShadowOffset: 8
    readonly property int dialShadowRadius: 20
    readonly property color dialShadow: Qt.rgba(0, 0, 0, 0.12)
    readonly property color dialLabel: Qt.rgba(controlInk.r, controlInk.g, controlInk.b, 0.65)
    readonly property color dialNumberOutline: Qt.rgba(controlInk.r, controlInk.g, controlInk.b, 0.1)
    readonly property color dialNumberFocusOutline: Qt.rgba(accent.r, accent.g, accent.b, 0.8)
    readonly property color dialCallText: black
    readonly property color dialCallDisabledText: Qt.rgba(controlInk.r, controlInk.g, controlInk.b, 0.4)
    readonly property color dialCallDisabledFill: Qt.rgba(controlInk.r, controlInk.g, controlInk.b, 0.055)
    readonly property color dialCallOutline: Qt.rgba(controlInk.r, controlInk.g, controlInk.b, 0.045)
    readonly property color dialSectionButton: Qt.rgba(controlInk.r, controlInk.g, controlInk.b, 0.4)
    readonly property color dialRecentIcon: Qt.rgba(controlInk.r, controlInk.g, controlInk.b, 0.45)
    readonly property color dialRecentTitle: Qt.rgba(controlInk.r, controlInk.g, controlInk.b, 0.9)
    readonly property color dialFavoriteName: Qt.rgba(controlInk.r, controlInk.g, controlInk.b, 0.85)
    readonly property color dialFindPerson: Qt.rgba(controlInk.r, controlInk.g, controlInk.b, 0.7)
    // The update banner: row spacing, leading/trailing and top/bottom padding, font size.
    readonly property int updateBannerSpacing: 12
    readonly property int updateBannerPaddingH: 18
    readonly property int updateBannerPaddingV: 7
    readonly property int updateBannerFont: 14
    // ---- Call-note editor
    readonly property int callNoteFont: 16
    readonly property int callNoteDetailFont: 14
    readonly property int callNoteTextMinimumHeight: 160
    readonly property int callNoteBusySize: 18
    // ---- The in-call screen: always dark, whatever the scheme (the dark roles, white ink).
    readonly property color inCallBackground: darkRoles.windowBackground
    readonly property color inCallCard: darkRoles.cardBackground
    readonly property color inCallHairline: darkRoles.hairline
    readonly property color inCallText: white
    readonly property color inCallSecondaryText: Qt.rgba(1, 1, 1, 0.6)
    readonly property color inCallRed: darkRoles.red
    readonly property color inCallOrange: darkRoles.orange
    readonly property int inCallFont: 16
    readonly property int inCallButtonFont: 18
    readonly property int inCallButtonMinHeight: 48
    readonly property int inCallSpacing: 14
    readonly property int inCallPaddingH: 26
    readonly property int inCallPaddingTop: 12
    readonly property int inCallPaddingBottom: 4
    readonly property int inCallHeaderSpacing: 18
    readonly property int inCallHeaderMinHeight: 72
    readonly property int inCallAvatarSize: 64
    readonly property real inCallAvatarRingOpacity: 0.2
    readonly property int inCallLineSpacing: 7
    readonly property int inCallTitleFont: 28
    readonly property int inCallNumberFont: 18
    readonly property int inCallHeaderGap: 12
    readonly property int inCallTimerFont: 24
    readonly property int inCallBodySpacing: 22
    readonly property int inCallBodyTop: 10
    readonly property int inCallNarrowColumn: 600
    readonly property int inCallColumnSpacing: 18
    readonly property int inCallControlSpacing: 10
    readonly property int inCallControlRowWidth: 520
    readonly property int inCallSidePanelWidth: 270
    readonly property int inCallKeyHeight: 40
    readonly property int inCallPanelSpacing: 10
    readonly property int inCallNotesTitleFont: 18
    readonly property int inCallBlockSpacing: 8
    readonly property int inCallBarSpacing: 16
    readonly property int inCallBarPaddingV: 18
    readonly property int inCallBarButtonHeight: 52
    readonly property int inCallBarButtonWidth: 200
    readonly property int inCallBarButtonRadius: 12
    readonly property real inCallEndOpacity: 0.9
    readonly property int tileHeight: 80
    readonly property int tileSpacing: 9
    readonly property int tileSlotHeight: 27
    readonly property int tileDetailFont: 18
    readonly property int tileDetailPadding: 8
    readonly property int tileSymbolFont: 23
    readonly property int tileTitleFont: 16
    readonly property int tileRadius: 14
    readonly property real tileActiveFillOpacity: 0.085
    readonly property real tileFillOpacity: 0.025
    readonly property real tileActiveOutlineOpacity: 0.3
    readonly property real tileInkOpacity: 0.85
    readonly property int inCallTickMs: 1000

    // ---- Contact detail and contact editor
    readonly property int contactHeaderSpacing: 16
    readonly property int contactHeaderPadding: 22
    readonly property int contactAvatarSize: 90
    readonly property int contactActionHeight: 44
    readonly property int contactContentMaximumWidth: 640
    readonly property int contactDialogWidth: 420
    readonly property int contactEditorFont: 16
    readonly property int contactEditorMinimumWidth: 560
    readonly property int contactEditorMinimumHeight: 540
    // History screen and call detail.
    readonly property int historyRowSpacing: 14
    readonly property int historyRowPaddingV: 8
    readonly property int historyDirectionWidth: 30
    readonly property int historyTextSpacing: 5
    readonly property int historyDraftSpacing: 4
    readonly property int historyNameFont: 16
    readonly property int historyDetailFont: 14
    readonly property int historySeparatorWidth: 1
    readonly property color historySeparator: Qt.rgba(1, 1, 1, 0.075)
    readonly property color historyRowHoveredFill: Qt.rgba(text.r, text.g, text.b, 0.05)
    readonly property int pullToRefreshDistance: 60
    readonly property int detailHeaderPadding: 18
    readonly property int detailAvatarSize: 80
    readonly property int detailButtonWidth: 320
    readonly property int detailNoteSpacing: 6
    // The call-task desk.
    readonly property int deskPadding: 20
    readonly property int deskSpacing: 12
    readonly property int deskEditorWidth: 560
    readonly property int deskRowPadding: 11
    readonly property int deskRowSpacing: 5
    readonly property int deskActionSpacing: 10
    readonly property int deskActionTop: 3
    readonly property int deskRecipientHeight: 32
    readonly property int deskNotesMinimumLines: 3
    readonly property int deskNotesMaximumLines: 7

    // ---- People screen
    readonly property color teal: dark ? "#40c8e0" : "#30b0c7"
    readonly property int peopleSpacing: 20
    readonly property int peoplePadding: 28
    readonly property int peopleFilterSpacing: 16
    readonly property int peopleNewContactFont: 18
    readonly property int peopleNewContactPadding: 16
    readonly property int peopleNewContactHeight: 48
    readonly property int peopleNewContactRadius: 10
    readonly property real peopleNewContactFillOpacity: 0.08
    readonly property real peopleNewContactOutlineOpacity: 0.14
    readonly property color peopleSeparator: Qt.rgba(1, 1, 1, 0.075)
    readonly property int peopleRowSpacing: 14
    readonly property int peopleRowPadding: 7
    readonly property int peopleRowTextSpacing: 5
    readonly property int peopleAvatarSize: 44
    readonly property int peopleDetailFont: 14
    readonly property int peoplePresenceDot: 8
    readonly property int peopleSwipeActionWidth: 96
    readonly property int peopleRefreshPull: 60
    readonly property int memberRowPadding: 12
    readonly property int memberRowSpacing: 16
    readonly property int memberTextSpacing: 6
    readonly property int memberAvatarSize: 64
}
