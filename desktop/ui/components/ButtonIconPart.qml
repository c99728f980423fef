import QtQuick
import Quorvale.Ui

// The icon cell of an `ActionButton`: the first cell of its content row, 42 px wide on a green
// button and 38 px on a navy one, with the icon 2 px below the row's middle.
Rectangle {
    id: part
    objectName: "buttonIconCell"

    property Item button: null
    readonly property real size: button && button.primary ? 42 : 38

    width: size
    height: button ? button.height : 0
    color: "transparent"

    Image {
        objectName: "buttonIcon"
        x: 0
        y: (part.height - part.size) / 2 + 2
        width: part.size
        height: part.size
        fillMode: Image.PreserveAspectFit
        Accessible.role: Accessible.Graphic
    }
}
