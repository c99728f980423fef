import QtQuick
import Quorvale.Ui

// One sign-in method on the choice page: a framed card with the method's icon, name, a short
// description and an action word. A click focuses it and then raises `activated`; with keyboard
// focus, Return, keypad Enter or Space raise it and every other key goes on. Disabled (while a
// sign-in request is busy) it is drawn at 0.55 and takes no pointer input and no focus.
Item {
    id: card

    property url icon: ""
    property string title: ""
    property string body: ""
    property string action_text: ""
    property string accessible_label: ""

    signal activated()

    readonly property bool hovered: enabled && pointer.containsMouse
    readonly property bool pressed: enabled && pointer.pressed
    readonly property bool has_focus: keys.activeFocus
    readonly property real text_width: width - 40

    opacity: enabled ? 1 : 0.55

    Rectangle {
        objectName: "cardFrame"
        anchors.fill: parent
        color: card.pressed ? Colors.methodCardPressed
                            : card.hovered ? Colors.methodCardHover : Colors.methodCardFace
        border.width: 2
        border.color: card.has_focus ? Colors.focusBorder
                                     : card.hovered ? Colors.methodCardHoverBorder
                                                    : Colors.methodCardBorder
        radius: 0
        Accessible.role: Accessible.Button
        Accessible.name: card.accessible_label

        Rectangle {
            objectName: "cardInnerFrame"
            x: 5
            y: 5
            width: card.width - 10
            height: card.height - 10
            color: "transparent"
            border.width: 1
            border.color: Colors.methodCardInner
        }

        // A column with padding 20 at the top and the bottom and 10 between the cells; the
        // description takes the height left over, so the action word ends on the bottom padding.
        Image {
            objectName: "cardIcon"
            x: 20
            y: 20
            width: 76
            height: 76
            source: card.icon
            sourceSize: Qt.size(76, 76)
            fillMode: Image.PreserveAspectFit
            smooth: false
            Accessible.role: Accessible.Graphic
        }

        Text {
            id: titleText
            objectName: "cardTitle"
            x: 20
            y: 106
            width: card.text_width
            text: card.title
            textFormat: Text.PlainText
            wrapMode: Text.NoWrap
            font.family: Fonts.ui
            font.pixelSize: 24
            font.weight: 600
            color: Colors.heading
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            id: bodyText
            objectName: "cardBody"
            x: 20
            y: titleText.y + titleText.height + 10
            width: card.text_width
            height: Math.max(implicitHeight, card.height - 20 - 76 - 10 - titleText.height - 10
                             - 10 - actionText.height - 20)
            text: card.body
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Fonts.ui
            font.pixelSize: 14
            color: Colors.mutedText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            id: actionText
            objectName: "cardAction"
            x: 20
            y: bodyText.y + bodyText.height + 10
            width: card.text_width
            text: card.action_text
            textFormat: Text.PlainText
            wrapMode: Text.NoWrap
            font.family: Fonts.ui
            font.pixelSize: 16
            font.weight: 600
            color: Colors.accentText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        // The keyboard: reached by Tab while enabled; a pointer press alone does not focus it.
        Item {
            id: keys
            objectName: "cardKeys"
            anchors.fill: parent
            activeFocusOnTab: true

            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                        || event.key === Qt.Key_Space) {
                    event.accepted = true
                    card.activated()
                } else {
                    event.accepted = false
                }
            }
        }

        MouseArea {
            id: pointer
            objectName: "cardPointer"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: card.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: {
                if (!card.enabled)
                    return
                keys.forceActiveFocus(Qt.MouseFocusReason)
                card.activated()
            }
        }
    }
}
