import QtQuick
import Quorvale.Ui

// The title bar's gear: opens the settings. A click focuses it and acts; with keyboard focus,
// Enter or Space acts. Disabled, it is dimmed and takes no clicks and no focus.
Item {
    id: button
    objectName: "settingsButton"

    signal activated()

    width: 40
    height: 40
    opacity: enabled ? 1 : 0.4
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: "Настройки"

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
        objectName: "settingsButtonFace"
        anchors.fill: parent
        // Hover and pressed looks only while enabled.
        color: !button.enabled ? "transparent"
                               : pointer.pressed ? Colors.titleButtonPressed
                               : pointer.containsMouse ? Colors.titleButtonHover : "transparent"
        border.width: 1
        border.color: button.activeFocus ? Colors.focusBorder : "transparent"

        Image {
            x: 8
            y: 8
            width: 24
            height: 24
            source: Images.gear
            fillMode: Image.PreserveAspectFit
            smooth: false
            Accessible.role: Accessible.Graphic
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
