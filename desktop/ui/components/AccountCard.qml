import QtQuick
import Quorvale.Ui

// The button at the left end of the title bar: who is signed in, and the way to the sign-in
// screen. Activated by a click, or by Enter or Space while it has keyboard focus; disabled, it
// takes no clicks and no focus, while its texts and colours still follow their inputs.
Item {
    id: card
    objectName: "accountCard"

    property bool signedIn: false
    property string nickname: ""
    property bool signInScreenOpen: false

    signal activated()

    readonly property string titleText: signedIn ? nickname : "Войти в аккаунт"
    readonly property string subtitleText: signedIn ? "Управление профилем" : "Telegram или Discord"
    readonly property string accessibleLabel: signedIn ? "Открыть аккаунт " + nickname
                                                       : "Войти в аккаунт"

    width: 304
    height: 50
    // The card itself is the keyboard-focus target: reached by Tab while enabled; a pointer press
    // focuses it only through a completed click.
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: accessibleLabel

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                || event.key === Qt.Key_Space) {
            event.accepted = true
            card.activated()
        } else {
            event.accepted = false
        }
    }

    Rectangle {
        id: panel
        objectName: "accountCardPanel"
        anchors.fill: parent
        color: card.signInScreenOpen ? Colors.cardOpen
                                     : card.enabled && pointerArea.containsMouse ? Colors.cardHover
                                                                                 : "transparent"
        border.width: 1
        border.color: card.activeFocus ? Colors.focusBorder
                                       : card.signInScreenOpen ? Colors.cardOpenBorder
                                                               : "transparent"

        Image {
            objectName: "accountCardAvatar"
            x: 6
            y: 3
            width: 44
            height: 44
            source: Images.avatar
            fillMode: Image.PreserveAspectFit
            smooth: false
            Accessible.role: Accessible.Graphic
        }

        Text {
            objectName: "accountCardTitle"
            x: 62
            y: 5
            width: 220
            height: 23
            text: card.titleText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.family: Fonts.ui
            font.pixelSize: 16
            font.weight: 600
            color: Colors.cardTitle
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            objectName: "accountCardSubtitle"
            x: 62
            y: 29
            width: 220
            height: 16
            text: card.subtitleText
            textFormat: Text.PlainText
            maximumLineCount: 1
            font.family: Fonts.ui
            font.pixelSize: 11
            color: Colors.cardSubtitle
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    MouseArea {
        id: pointerArea
        objectName: "accountCardPointerArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            card.forceActiveFocus(Qt.MouseFocusReason)
            card.activated()
        }
    }
}
