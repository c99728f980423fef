import QtQuick
import Quorvale.Ui

// The overlay border of an `ActionButton` (its textured look): a tint over the whole button by
// its state (disabled first, then pressed, then hovered) and a 3 px frame that turns green with
// keyboard focus.
Rectangle {
    id: part
    objectName: "buttonBorderOverlay"

    property Item button: null

    width: button ? button.width : 0
    height: button ? button.height : 0
    color: {
        if (!button)
            return Colors.buttonPartNormal
        if (!button.enabled)
            return Colors.buttonPartDisabled
        if (button.pressed)
            return Colors.buttonPartPressed
        if (button.hovered)
            return Colors.buttonPartHover
        return Colors.buttonPartNormal
    }
    border.width: 3
    border.color: button && button.has_focus ? Colors.focusBorder : Colors.buttonPartStroke
    radius: 0
}
