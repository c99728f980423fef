import QtQuick
import Quorvale.Ui

// The picture layer of an `ActionButton` (its textured look): the button's picture over the whole
// button, under its inset line and caption, at the button's texture opacity, fill and smoothing.
Item {
    id: part
    objectName: "buttonImageLayer"

    property Item button: null

    width: button ? button.width : 0
    height: button ? button.height : 0
    opacity: button ? button.texture_opacity : 1

    Image {
        objectName: "buttonTexture"
        anchors.fill: parent
        source: part.button ? part.button.texture : ""
        fillMode: part.button ? part.button.texture_fill_mode : Image.PreserveAspectCrop
        smooth: part.button ? part.button.texture_smooth : true
        Accessible.role: Accessible.Graphic
    }
}
