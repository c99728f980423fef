import QtQuick
import Quorvale.Ui

// The framed play panel of the home screen: the frame picture, the emblem reaching 18 px above
// its top edge, the title, the version and server tiles side by side, and the Play button laid
// exactly over the frame's green button plate. Every box is a fraction of the panel's size.
//
// The Play button raises `play_clicked` only when it is activated while enabled and no launch
// is busy; a click still moves the keyboard focus to it, and Enter or Space are still taken.
Item {
    id: panel
    objectName: "PlayPanel"

    property string title_text: ""
    property bool launch_busy: false
    property bool play_button_enabled: true
    property string play_caption: "Играть"
    property string server_name: ""
    property string server_address: ""
    property string server_status_text: ""
    property bool server_online: false
    property int server_signal: 0
    property int server_ping_ms: -1

    signal play_clicked()

    // The tile row: two equal cells over 0.8 of the width, 0.06 of the width apart.
    readonly property real tile_row_width: width * 0.8
    readonly property real tile_spacing: width * 0.06
    readonly property real tile_width: (tile_row_width - tile_spacing) / 2

    // The server tile by signal level: 3 good, 2 fair, 1 poor, anything else none.
    readonly property url signal_icon: server_signal === 3 ? Images.signal3
                                       : server_signal === 2 ? Images.signal2
                                       : server_signal === 1 ? Images.signal1
                                       : Images.signalNone
    readonly property color signal_colour: server_signal === 3 ? Colors.signalGood
                                           : server_signal === 2 ? Colors.signalFair
                                           : server_signal === 1 ? Colors.signalPoor
                                           : Colors.signalNone
    readonly property string ping_text: server_online && server_ping_ms >= 0
                                        ? server_ping_ms + " ms" : "—"

    Image {
        objectName: "panelFrame"
        x: 0
        y: 0
        width: panel.width
        height: panel.height
        source: Images.panelFrame
        fillMode: Image.Stretch
        Accessible.role: Accessible.Graphic
    }

    Image {
        objectName: "panelEmblem"
        x: (panel.width - panel.width * 0.28) / 2
        y: -18
        width: panel.width * 0.28
        height: panel.width * 0.28 * 422 / 531
        source: Images.emblem
        fillMode: Image.PreserveAspectFit
        Accessible.role: Accessible.Graphic
    }

    Text {
        objectName: "panelTitle"
        x: panel.width * 0.15
        y: panel.height * 0.26
        width: panel.width * 0.7
        height: panel.height * 0.15
        text: panel.title_text
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.family: Fonts.display
        font.pixelSize: 40
        font.weight: 400
        color: Colors.homeTitle
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Item {
        objectName: "tileRow"
        x: panel.width * 0.1
        y: panel.height * 0.5
        width: panel.tile_row_width
        height: panel.height * 0.18

        InfoTile {
            objectName: "versionTile"
            x: 0
            width: panel.tile_width
            height: parent.height
            frameless: true
            tile_icon: Images.grassBlock
            tile_label: "Версия"
            tile_value: panel.server_name
        }

        InfoTile {
            objectName: "serverTile"
            x: panel.tile_width + panel.tile_spacing
            width: panel.tile_width
            height: parent.height
            frameless: true
            tile_icon: panel.signal_icon
            tile_label: panel.server_status_text
            label_accent: panel.server_online
            tile_value: panel.server_address
            suffix_text: panel.ping_text
            suffix_color: panel.signal_colour
        }
    }

    // The button block: the frame's green plate, 948 × 256 of the picture's 1644 × 957, at
    // (360, 684).
    Item {
        objectName: "playButtonBlock"
        x: panel.width * 360 / 1644
        y: panel.height * 684 / 957
        width: panel.width * 948 / 1644
        height: panel.height * 256 / 957

        ActionButton {
            objectName: "playButton"
            x: 0
            y: 0
            width: parent.width
            height: parent.height
            primary: true
            textured: true
            font_size: 29
            texture: Images.playTexture
            texture_opacity: 1
            texture_fill_mode: Image.Stretch
            texture_smooth: false
            text: panel.play_caption
            enabled: panel.play_button_enabled
            onClicked: {
                if (panel.launch_busy || !panel.play_button_enabled)
                    return
                panel.play_clicked()
            }
        }
    }
}
