import QtQuick
import Quorvale.Ui

// The error details card: the failure heading, a fixed explanation, the framed log text, the log
// file's path and the four actions. Its five rows stack with padding 26 and spacing 14; only the
// log frame grows (F = max(0, H − 236)), so the fixed rows keep their places at the bottom. The
// button row keeps its four buttons at their widths and gives the gap before "Закрыть" the rest.
Rectangle {
    id: panel
    objectName: "ErrorDetailsPanel"

    property string failure_reason: ""
    property string log_text: ""
    property bool logs_loading: false
    property string log_file_path: ""

    signal close_error_details()
    signal open_logs_folder()
    signal refresh_logs()

    // The column: the log frame takes what the fixed rows leave.
    readonly property real frameHeight: Math.max(0, height - 236)
    readonly property real contentWidth: width - 52
    // The button row: the gap before the close button takes what the buttons leave.
    readonly property real gapWidth: Math.max(0, contentWidth - 776)

    color: "#f8081827"
    border.width: 3
    border.color: "#bd6048"
    radius: 3

    Text {
        id: heading
        objectName: "failureHeading"
        x: 26
        y: 26
        width: panel.contentWidth
        height: 40
        text: panel.failure_reason
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
        font.family: Fonts.ui
        font.pixelSize: 27
        font.weight: 600
        color: "#e9e3cf"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        objectName: "detailsSubtitle"
        x: 26
        y: 80
        width: panel.contentWidth
        height: 24
        text: "Причина сбоя и последние строки логов. Текст можно выделить и скопировать."
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        font.family: Fonts.ui
        font.pixelSize: 14
        color: "#a9b3b8"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    LogTextView {
        id: logText
        x: 26
        y: 118
        width: panel.contentWidth
        height: panel.frameHeight
        text: panel.log_text
        onCloseRequested: panel.close_error_details()
    }

    Text {
        objectName: "logPathLine"
        x: 26
        y: 132 + panel.frameHeight
        width: panel.contentWidth
        height: 20
        text: panel.log_file_path
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
        font.family: Fonts.ui
        font.pixelSize: 12
        color: "#a9b3b8"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Item {
        id: buttonRow
        objectName: "buttonRow"
        x: 26
        y: 166 + panel.frameHeight
        width: panel.contentWidth
        height: 44

        ActionButton {
            objectName: "copyLogsButton"
            x: 0
            width: 200
            height: 44
            text: "Скопировать логи"
            onClicked: logText.selectAllAndCopy()
        }

        ActionButton {
            objectName: "openLogsFolderButton"
            x: 212
            width: 230
            height: 44
            text: "Открыть папку логов"
            onClicked: panel.open_logs_folder()
        }

        ActionButton {
            objectName: "refreshLogsButton"
            x: 454
            width: 170
            height: 44
            enabled: !panel.logs_loading
            text: panel.logs_loading ? "Чтение..." : "Обновить"
            onClicked: panel.refresh_logs()
        }

        // The gap: draws nothing and takes no input.
        Item {
            objectName: "buttonRowGap"
            x: 636
            width: panel.gapWidth
            height: 44
        }

        ActionButton {
            objectName: "closeDetailsButton"
            x: 648 + panel.gapWidth
            width: 128
            height: 44
            text: "Закрыть"
            onClicked: panel.close_error_details()
        }
    }
}
