import QtQuick
import Quorvale.Ui

// Placeholder of the error details screen: the heading, the log text (read-only, selectable)
// and the way back.
Item {
    id: screen
    objectName: "ErrorDetailsScreen"

    property QtObject mainWindow: null

    readonly property string logText: mainWindow ? mainWindow.log_text : ""

    Rectangle {
        x: (screen.width - width) / 2
        y: 30
        width: 980
        height: 600
        color: Colors.panel
        border.width: 2
        border.color: Colors.panelBorder

        PlaceholderText {
            objectName: "failureReason"
            x: 30
            y: 24
            width: parent.width - 60
            text: screen.mainWindow ? screen.mainWindow.failure_reason : ""
            font.family: Fonts.display
            font.pixelSize: 28
            color: Colors.errorText
        }

        Rectangle {
            x: 30
            y: 90
            width: parent.width - 60
            height: parent.height - 90 - 100
            color: "#040c16"
            border.width: 1
            border.color: Colors.buttonBorder
            clip: true

            TextEdit {
                id: logView
                objectName: "logView"
                x: 10
                y: 10
                width: parent.width - 20
                height: parent.height - 20
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.family: Fonts.mono
                font.pixelSize: 13
                color: Colors.text
                selectionColor: Colors.accent
                text: screen.logText
                Accessible.role: Accessible.EditableText
                Accessible.name: "Подробности ошибки и логи"
                Accessible.readOnly: true
                // A read-only view: a text written into it from outside (an accessibility
                // set-value) is replaced by the log text again.
                onTextChanged: {
                    if (text !== screen.logText)
                        text = Qt.binding(() => screen.logText)
                }
            }
        }

        PlaceholderText {
            objectName: "logFilePath"
            x: 30
            y: parent.height - 96
            width: parent.width - 60
            text: screen.mainWindow ? screen.mainWindow.log_file_path : ""
            color: Colors.mutedText
            font.pixelSize: 13
        }

        PlaceholderButton {
            objectName: "closeDetailsButton"
            x: parent.width - 30 - width
            y: parent.height - 20 - height
            text: "Закрыть"
            onActivated: {
                if (screen.mainWindow)
                    screen.mainWindow.close_error_details()
            }
        }
    }
}
