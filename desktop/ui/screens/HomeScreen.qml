import QtQuick
import Quorvale.Ui

// Placeholder of the home screen: the stage texts, the launch progress, the server line and the
// Play button, so the launcher can be used before the real screen lands.
Item {
    id: screen
    objectName: "HomeScreen"

    property QtObject mainWindow: null

    readonly property bool signedIn: mainWindow ? mainWindow.signed_in : false
    readonly property bool launchBusy: mainWindow ? mainWindow.launch_busy : false
    readonly property string playCaption: signedIn ? (mainWindow ? mainWindow.play_button_text : "")
                                                   : "Войти и играть"
    readonly property bool playEnabled: mainWindow !== null && mainWindow.play_enabled
                                        && mainWindow.memory_config_valid
                                        && !mainWindow.update_dialog_open
    readonly property string description: {
        if (!mainWindow)
            return ""
        return mainWindow.memory_limits_message !== "" ? mainWindow.memory_limits_message
                                                       : mainWindow.stage_description
    }
    readonly property string pingText: mainWindow && mainWindow.server_online
                                       && mainWindow.server_ping_ms >= 0
                                       ? mainWindow.server_ping_ms + " ms" : "—"

    Rectangle {
        x: (screen.width - width) / 2
        y: 40
        width: 760
        height: 500
        color: Colors.panel
        border.width: 2
        border.color: Colors.panelBorder

        Column {
            x: 40
            y: 30
            width: parent.width - 80
            spacing: 14

            PlaceholderText {
                width: parent.width
                text: "Quorvale"
                font.family: Fonts.display
                font.pixelSize: 40
                color: Colors.text
            }
            PlaceholderText {
                objectName: "stageTitle"
                width: parent.width
                text: screen.mainWindow ? screen.mainWindow.stage_title : ""
                font.pixelSize: 22
            }
            PlaceholderText {
                objectName: "stageDescription"
                width: parent.width
                text: screen.description
                color: Colors.mutedText
            }
            Item {
                objectName: "progressBlock"
                width: parent.width
                height: 24
                visible: screen.mainWindow ? screen.mainWindow.progress_visible : false

                Rectangle {
                    width: parent.width - 80
                    height: 10
                    anchors.verticalCenter: parent.verticalCenter
                    color: Colors.progressTrack

                    Rectangle {
                        width: parent.width * (screen.mainWindow
                                               && screen.mainWindow.progress_determinate
                                               ? Math.max(0, Math.min(1, screen.mainWindow.progress))
                                               : 0)
                        height: parent.height
                        color: Colors.progressFill
                    }
                }
                PlaceholderText {
                    objectName: "progressPercent"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    wrapMode: Text.NoWrap
                    text: screen.mainWindow && screen.mainWindow.progress_determinate
                          ? screen.mainWindow.progress_percent + " %" : "—"
                }
            }
            PlaceholderText {
                objectName: "progressDetail"
                width: parent.width
                visible: text !== ""
                text: screen.mainWindow ? screen.mainWindow.progress_detail : ""
                color: Colors.mutedText
                font.pixelSize: 14
            }
            PlaceholderText {
                objectName: "serverLine"
                width: parent.width
                text: screen.mainWindow
                      ? screen.mainWindow.game_version + " • " + screen.mainWindow.server_address
                        + " • " + screen.mainWindow.server_status_text + " • " + screen.pingText
                      : ""
                color: screen.mainWindow && screen.mainWindow.server_online ? Colors.accentText
                                                                           : Colors.mutedText
            }
        }

        PlaceholderButton {
            objectName: "playButton"
            x: 40
            y: parent.height - 30 - height
            width: 320
            height: 64
            text: screen.playCaption
            enabled: screen.playEnabled
            onActivated: {
                if (screen.mainWindow && !screen.mainWindow.launch_busy)
                    screen.mainWindow.play(screen.mainWindow.nickname)
            }
        }

        PlaceholderButton {
            objectName: "logsButton"
            x: parent.width - 40 - width
            y: parent.height - 30 - height
            width: 140
            visible: screen.mainWindow !== null && screen.mainWindow.diagnostics_available
                     && !screen.mainWindow.update_dialog_open
            text: "Логи"
            onActivated: {
                if (screen.mainWindow)
                    screen.mainWindow.open_error_details()
            }
        }
    }
}
