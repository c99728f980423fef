import QtQuick
import Quorvale.Ui

// Placeholder of the settings screen: the game folder and the way back.
Item {
    id: screen
    objectName: "SettingsScreen"

    property QtObject mainWindow: null

    Rectangle {
        x: (screen.width - width) / 2
        y: 40
        width: 760
        height: 360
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
                text: "Настройки"
                font.family: Fonts.display
                font.pixelSize: 32
            }
            PlaceholderText {
                width: parent.width
                text: "Папка игры"
                color: Colors.mutedText
            }
            PlaceholderText {
                objectName: "gameFolder"
                width: parent.width
                text: screen.mainWindow ? screen.mainWindow.game_folder : ""
                font.family: Fonts.mono
                font.pixelSize: 14
            }
        }

        PlaceholderButton {
            objectName: "backButton"
            x: 40
            y: parent.height - 30 - height
            text: "Назад"
            onActivated: {
                if (screen.mainWindow)
                    screen.mainWindow.close_settings()
            }
        }
    }
}
