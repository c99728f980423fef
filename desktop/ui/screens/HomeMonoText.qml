import QtQuick
import Quorvale.Ui

// The suffix of an information tile (the server tile's ping): one line at its natural width,
// monospaced, right-aligned in its 18 px high cell.
Text {
    objectName: "tileSuffix"

    height: 18
    textFormat: Text.PlainText
    wrapMode: Text.NoWrap
    horizontalAlignment: Text.AlignRight
    verticalAlignment: Text.AlignVCenter
    font.family: Fonts.mono
    font.pixelSize: 13
    font.weight: 700
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
