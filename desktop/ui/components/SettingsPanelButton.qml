import QtQuick
import Quorvale.Ui

// The plain button of the settings panel and of its memory fix panel, in two looks: dark
// (secondary, the default) and green (`primary`). Unlike the window's push button it has no
// inner line and no parts, and a pointer press gives it the keyboard focus at once. A click
// raises `clicked`; with keyboard focus, Return, keypad Enter or Space raise it once per press
// (modifiers ignored) and every other key goes on to the enclosing items.
//
// The root is the opacity group: a use sets its `opacity`, and the face and caption are
// composed first and then drawn at that opacity once. Disabled, it takes no pointer input and
// no focus.
Item {
    id: settingsButton

    property string text: ""
    property bool primary: false

    signal clicked()

    readonly property bool hovered: enabled && pointerArea.containsMouse
    readonly property bool pressed: enabled && pointerArea.pressed
    readonly property bool has_focus: focusArea.activeFocus

    layer.enabled: opacity < 1

    // The keyboard, and the button's accessible node.
    Item {
        id: focusArea
        objectName: "focusArea"
        anchors.fill: parent
        activeFocusOnTab: true

        Accessible.role: Accessible.Button
        Accessible.name: settingsButton.text

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                    || event.key === Qt.Key_Space) {
                event.accepted = true
                settingsButton.clicked()
            } else {
                event.accepted = false
            }
        }

        Rectangle {
            id: face
            objectName: "face"
            anchors.fill: parent
            color: settingsButton.pressed ? Colors.settingsButtonPressed
                 : settingsButton.hovered ? (settingsButton.primary ? Colors.settingsPrimaryHover
                                                                    : Colors.settingsButtonHover)
                 : settingsButton.primary ? Colors.settingsPrimaryFace : Colors.settingsButtonFace
            border.width: 2
            border.color: settingsButton.has_focus ? Colors.settingsButtonFocusBorder
                        : settingsButton.primary ? Colors.settingsPrimaryBorder
                                                 : Colors.settingsButtonBorder
            radius: 2

            Text {
                objectName: "caption"
                x: (face.width - width) * 0.5
                y: (face.height - height) * 0.5
                width: implicitWidth
                height: implicitHeight
                text: settingsButton.text
                textFormat: Text.PlainText
                wrapMode: Text.NoWrap
                verticalAlignment: Text.AlignVCenter
                font.family: Fonts.ui
                font.pixelSize: 17
                font.weight: 600
                color: Colors.settingsButtonCaption
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        MouseArea {
            id: pointerArea
            objectName: "pointerArea"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: settingsButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onPressed: focusArea.forceActiveFocus(Qt.MouseFocusReason)
            onClicked: settingsButton.clicked()
        }
    }
}
