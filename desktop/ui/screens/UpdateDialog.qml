import QtQuick
import Quorvale.Ui

// Placeholder of the update dialog: laid over the screens below the title bar, it shows the
// versions and the status and offers its two buttons.
Item {
    id: dialog
    objectName: "UpdateDialog"

    property QtObject mainWindow: null

    readonly property bool downloading: mainWindow ? mainWindow.update_downloading : false
    readonly property bool failed: mainWindow ? mainWindow.update_failed : false

    Rectangle {
        objectName: "dialogBackdrop"
        x: 0
        y: 60
        width: dialog.width
        height: dialog.height - 60
        color: Colors.dialogBackdrop

        // Takes the pointer over the backdrop, so nothing beneath is clicked or hovered.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
        }

        Rectangle {
            objectName: "dialogPanel"
            x: (dialog.width - 660) / 2
            y: (dialog.height - 60 - 340) / 2
            width: 660
            height: 340
            color: Colors.panel
            border.width: 2
            border.color: Colors.panelBorder

            Column {
                x: 30
                y: 26
                width: 600
                spacing: 12

                PlaceholderText {
                    width: parent.width
                    text: dialog.failed ? "Обновление не установлено" : "Обновление лаунчера"
                    font.family: Fonts.display
                    font.pixelSize: 28
                }
                PlaceholderText {
                    width: parent.width
                    text: dialog.mainWindow ? "Версия " + dialog.mainWindow.current_version
                                              + " → " + dialog.mainWindow.new_version : ""
                    font.pixelSize: 18
                    color: Colors.accentText
                }
                PlaceholderText {
                    objectName: "updateStatus"
                    width: parent.width
                    text: dialog.mainWindow ? dialog.mainWindow.update_status_text : ""
                    color: dialog.failed ? Colors.errorText : Colors.mutedText
                }
            }

            PlaceholderButton {
                objectName: "updateNowButton"
                x: 30
                y: parent.height - 30 - height
                width: 290
                height: 52
                visible: !dialog.downloading
                enabled: visible
                text: dialog.failed ? "Повторить" : "Обновить и перезапустить"
                onActivated: {
                    if (dialog.mainWindow)
                        dialog.mainWindow.update_now()
                }
            }

            PlaceholderButton {
                objectName: "updateLaterButton"
                x: parent.width - 30 - width
                y: parent.height - 30 - height
                width: 290
                height: 52
                enabled: !dialog.downloading
                         || (dialog.mainWindow ? dialog.mainWindow.update_actions_enabled : false)
                text: dialog.downloading ? "Отмена" : "Позже"
                onActivated: {
                    if (dialog.mainWindow)
                        dialog.mainWindow.update_later()
                }
            }
        }
    }
}
