import QtQuick
import Quorvale.Ui

// A plain push button for the placeholder screens: a click focuses it and acts; with keyboard
// focus, Enter or Space acts. Disabled, it is dimmed and takes no clicks and no focus.
Item {
    id: button

    property string text: ""

    signal activated()

    width: 200
    height: 44
    opacity: enabled ? 1 : 0.55
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: text

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                || event.key === Qt.Key_Space) {
            event.accepted = true
            button.activated()
        } else {
            event.accepted = false
        }
    }

    Rectangle {
        anchors.fill: parent
        color: !button.enabled ? Colors.buttonFace
                               : pointer.pressed ? Colors.buttonPressed
                               : pointer.containsMouse ? Colors.buttonHover : Colors.buttonFace
        border.width: 2
        border.color: button.activeFocus ? Colors.focusBorder : Colors.buttonBorder
        radius: 2

        Text {
            objectName: button.objectName + "Caption"
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            text: button.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            font.family: Fonts.ui
            font.pixelSize: 17
            font.weight: 500
            color: Colors.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            button.forceActiveFocus(Qt.MouseFocusReason)
            button.activated()
        }
    }
}
