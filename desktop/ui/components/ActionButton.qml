import QtQuick
import Quorvale.Ui

// The window's push button with a caption, in three looks: dark navy (the default), green
// (`primary`) and green over a picture (`primary` and `textured`). A click focuses it and then
// raises `clicked`; with keyboard focus, Return, keypad Enter or Space raise it once per press
// (repeats included, modifiers ignored) and every other key goes on to the enclosing items.
// Disabled, it takes no pointer input and no focus and is dimmed: the whole button at 0.55, or in
// the textured look only the caption, at 0.65.
//
// Its three optional parts are built only while their condition holds: the picture layer and the
// overlay border while `textured`, the icon cell while `icon_visible`. A use that never turns
// them on never builds them.
Item {
    id: actionButton

    property string text: ""
    property bool primary: false
    property bool textured: false
    property real font_size: 18
    property bool icon_visible: false
    // The picture layer (textured look): the picture, its opacity, how it fills the button and
    // whether it is scaled smoothly.
    property url texture: ""
    property real texture_opacity: 0.16
    property int texture_fill_mode: Image.PreserveAspectCrop
    property bool texture_smooth: true

    signal clicked()

    // Pointer and focus states; hover and press count only while the button is enabled.
    readonly property bool hovered: enabled && pointerArea.containsMouse
    readonly property bool pressed: enabled && pointerArea.pressed
    readonly property bool has_focus: focusArea.activeFocus

    // The content row: padding 24 at both ends, the icon cell (when present) 12 before the
    // caption, the two centred as a group. The caption's cell is its natural width, at most what
    // the paddings and the icon cell leave, and clips what does not fit.
    readonly property real icon_size: primary ? 42 : 38
    readonly property real icon_cell_width: icon_visible ? icon_size + 12 : 0
    readonly property real caption_width: Math.max(0, Math.min(caption.implicitWidth,
                                                               width - 48 - icon_cell_width))
    readonly property real row_x: 24 + Math.max(0, (width - 48 - icon_cell_width
                                                     - caption_width) / 2)

    opacity: textured || enabled ? 1 : 0.55

    Rectangle {
        id: face
        objectName: "face"
        anchors.fill: parent
        color: {
            if (actionButton.textured)
                return actionButton.pressed ? Colors.texturedPressed
                                      : actionButton.hovered ? Colors.texturedHover : Colors.texturedFace
            if (actionButton.primary)
                return actionButton.pressed ? Colors.greenPressed
                                      : actionButton.hovered ? Colors.greenHover : Colors.greenFace
            return actionButton.pressed ? Colors.navyPressed
                                  : actionButton.hovered ? Colors.navyHover : Colors.navyFace
        }
        border.width: actionButton.textured ? 0 : actionButton.primary ? 3 : 2
        border.color: actionButton.has_focus ? Colors.focusBorder
                                       : actionButton.primary ? Colors.greenBorder : Colors.navyBorder
        radius: actionButton.textured ? 0 : 2

        Accessible.role: Accessible.Button
        Accessible.name: actionButton.text

        // Everything else is cut to the inside of the face's border; the children are placed in
        // the button's own coordinates.
        Item {
            id: inside
            objectName: "faceClip"
            x: face.border.width
            y: face.border.width
            width: Math.max(0, actionButton.width - 2 * face.border.width)
            height: Math.max(0, actionButton.height - 2 * face.border.width)
            clip: true

            Loader {
                objectName: "imageLayerSlot"
                x: -inside.x
                y: -inside.y
                active: actionButton.textured
                sourceComponent: Component {
                    ButtonImageLayerPart {
                        button: actionButton
                    }
                }
            }

            Loader {
                objectName: "borderPartSlot"
                x: -inside.x
                y: -inside.y
                active: actionButton.textured
                sourceComponent: Component {
                    ButtonBorderPart {
                        button: actionButton
                    }
                }
            }

            Rectangle {
                objectName: "insetLine"
                x: 4 - inside.x
                y: 4 - inside.y
                width: Math.max(0, actionButton.width - 8)
                height: Math.max(0, actionButton.height - 8)
                color: "transparent"
                border.width: 1
                border.color: actionButton.primary || actionButton.textured ? Colors.greenInset
                                                                : Colors.navyInset
            }

            // Moves 2 px down while the pointer holds the button down.
            Item {
                objectName: "contentRow"
                x: -inside.x
                y: -inside.y + (actionButton.pressed ? 2 : 0)
                width: actionButton.width
                height: actionButton.height

                Loader {
                    objectName: "iconSlot"
                    x: actionButton.row_x
                    y: 0
                    active: actionButton.icon_visible
                    sourceComponent: Component {
                        ButtonIconPart {
                            button: actionButton
                        }
                    }
                }

                Item {
                    objectName: "captionLayer"
                    x: actionButton.row_x + actionButton.icon_cell_width
                    y: 0
                    width: actionButton.caption_width
                    height: actionButton.height
                    clip: true
                    opacity: actionButton.textured && !actionButton.enabled ? 0.65 : 1

                    Text {
                        id: caption
                        objectName: "caption"
                        width: implicitWidth
                        height: parent.height
                        text: actionButton.text
                        textFormat: Text.PlainText
                        wrapMode: Text.NoWrap
                        verticalAlignment: Text.AlignVCenter
                        font.family: Fonts.ui
                        font.pixelSize: actionButton.font_size
                        font.weight: actionButton.primary || actionButton.textured ? 600 : 500
                        font.letterSpacing: actionButton.primary || actionButton.textured ? 2 : 0
                        color: Colors.actionCaption
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }
    }

    // The keyboard: reached by Tab while enabled; a pointer press alone does not focus it.
    Item {
        id: focusArea
        objectName: "focusArea"
        anchors.fill: parent
        activeFocusOnTab: true

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                    || event.key === Qt.Key_Space) {
                event.accepted = true
                actionButton.clicked()
            } else {
                event.accepted = false
            }
        }
    }

    MouseArea {
        id: pointerArea
        objectName: "pointerArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: actionButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: {
            if (!actionButton.enabled)
                return
            focusArea.forceActiveFocus(Qt.MouseFocusReason)
            actionButton.clicked()
        }
    }
}
