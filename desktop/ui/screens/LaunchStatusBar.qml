import QtQuick
import Quorvale.Ui

// The framed bar along the bottom of the home screen, 104 px high, in three rows 6 px apart
// from y 8: the satchel with the stage title and, at the right end, the progress detail (at most
// 660 px, the title elided 12 px before it); the description line; the progress track with its
// percentage and, while `logs_available`, the logs entry. Without a known total the track is
// empty and the percentage is a dash.
Rectangle {
    id: bar
    objectName: "LaunchStatusBar"

    property string stage_title: ""
    property string progress_detail: ""
    property string description_text: ""
    property real progress: 0
    property int progress_percent: 0
    property bool progress_determinate: false
    property bool logs_available: false

    signal open_logs()

    readonly property real row_width: width - 16
    // First row: the satchel (24), 12, the title, 12, the detail.
    readonly property real text_width: Math.max(0, row_width - 24 - 12 - 12)
    readonly property real detail_width: Math.min(detail.implicitWidth, 660, text_width)
    readonly property real title_width: text_width - detail_width
    // Third row: the track takes what the percentage (72) and the logs entry (112) leave.
    readonly property real track_width: Math.max(0, row_width - 12 - 72
                                                       - (logs_available ? 12 + 112 : 0))
    readonly property real fill_width: progress_determinate ? (track_width - 8) * progress : 0

    color: Colors.statusBar
    border.width: 2
    border.color: Colors.statusBarBorder
    radius: 2

    Item {
        objectName: "statusFirstRow"
        x: 8
        y: 8
        width: bar.row_width
        height: 24

        Image {
            objectName: "statusSatchel"
            x: 0
            y: 0
            width: 24
            height: 24
            source: Images.satchel
            fillMode: Image.PreserveAspectFit
            Accessible.role: Accessible.Graphic
        }

        Text {
            objectName: "stageTitle"
            x: 24 + 12
            y: 0
            width: bar.title_width
            height: 24
            text: bar.stage_title
            textFormat: Text.PlainText
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            font.family: Fonts.ui
            font.pixelSize: 15
            font.weight: 700
            color: Colors.stageTitle
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            id: detail
            objectName: "progressDetail"
            x: bar.row_width - bar.detail_width
            y: 0
            width: bar.detail_width
            height: 24
            text: bar.progress_detail
            textFormat: Text.PlainText
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignVCenter
            font.family: Fonts.ui
            font.pixelSize: 12
            color: Colors.stageDetail
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Text {
        objectName: "stageDescription"
        x: 8
        y: 38
        width: bar.row_width
        height: 22
        text: bar.description_text
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        font.family: Fonts.ui
        font.pixelSize: 13
        color: Colors.stageDescription
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Item {
        objectName: "statusProgressRow"
        x: 8
        y: 66
        width: bar.row_width
        height: 28

        Rectangle {
            objectName: "progressTrack"
            x: 0
            y: 0
            width: bar.track_width
            height: 22
            color: Colors.progressTrackFace
            border.width: 2
            border.color: Colors.progressTrackBorder
            radius: 0

            Rectangle {
                objectName: "progressFill"
                x: 4
                y: 4
                width: bar.fill_width
                height: 14
                color: Colors.progressBarFill
            }

            Rectangle {
                objectName: "progressHighlight"
                x: 4
                y: 4
                width: bar.fill_width
                height: 3
                color: Colors.progressBarHighlight
            }
        }

        Text {
            objectName: "progressPercent"
            x: bar.track_width + 12
            y: 0
            width: 72
            height: 28
            text: bar.progress_determinate ? bar.progress_percent + "%" : "—"
            textFormat: Text.PlainText
            wrapMode: Text.NoWrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.family: Fonts.mono
            font.pixelSize: 20
            font.weight: 700
            color: Colors.percentage
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Loader {
            objectName: "logsSlot"
            x: bar.row_width - 112
            y: 0
            width: 112
            height: 28
            active: bar.logs_available
            sourceComponent: Component {
                LogsPanel {
                    onOpen_logs: bar.open_logs()
                }
            }
        }
    }
}
