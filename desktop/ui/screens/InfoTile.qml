import QtQuick
import Quorvale.Ui

// A small information card of the play panel: a 40 × 40 icon on the left and, 72 px from the
// left edge, a label line over a value line. While `suffix_text` is not empty a short suffix sits
// at the right end of the label line at its natural width; the label takes what is left, 8 px
// before it, and is elided. Frameless, the panel's own picture draws the box.
Rectangle {
    id: tile
    objectName: "InfoTile"

    property bool frameless: false
    property url tile_icon: ""
    property string tile_label: ""
    property bool label_accent: false
    property string tile_value: ""
    property string suffix_text: ""
    property color suffix_color: Colors.suffixDefault

    readonly property real column_width: width - 88
    readonly property bool suffix_present: suffix_text !== ""
    readonly property real suffix_width: suffixSlot.item ? suffixSlot.item.implicitWidth : 0

    y: 0
    color: frameless ? "transparent" : Colors.tileFace
    border.width: frameless ? 0 : 1
    border.color: Colors.tileBorder
    radius: 2

    Image {
        objectName: "tileIcon"
        x: 16
        y: (tile.height - 40) / 2
        width: 40
        height: 40
        source: tile.tile_icon
        sourceSize: Qt.size(40, 40)
        fillMode: Image.PreserveAspectFit
        Accessible.role: Accessible.Graphic
    }

    Item {
        objectName: "tileColumn"
        x: 72
        y: (tile.height - 48) / 2
        width: tile.column_width
        height: 48

        Item {
            objectName: "tileLabelRow"
            x: 0
            y: 0
            width: tile.column_width
            height: 18

            Text {
                objectName: "tileLabel"
                x: 0
                y: 0
                width: Math.max(0, tile.column_width
                                   - (tile.suffix_present ? tile.suffix_width + 8 : 0))
                height: 18
                text: tile.tile_label
                textFormat: Text.PlainText
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                font.family: Fonts.ui
                font.pixelSize: 12
                font.weight: 600
                color: tile.label_accent ? Colors.tileLabelAccent : Colors.tileLabel
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Loader {
                id: suffixSlot
                objectName: "tileSuffixSlot"
                x: tile.column_width - tile.suffix_width
                y: 0
                width: tile.suffix_width
                height: 18
                active: tile.suffix_present
                sourceComponent: Component {
                    HomeMonoText {
                        text: tile.suffix_text
                        color: tile.suffix_color
                    }
                }
            }
        }

        Text {
            objectName: "tileValue"
            x: 0
            y: 22
            width: tile.column_width
            height: 26
            text: tile.tile_value
            textFormat: Text.PlainText
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            font.family: Fonts.mono
            font.pixelSize: 16
            font.weight: 700
            color: Colors.tileValue
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
