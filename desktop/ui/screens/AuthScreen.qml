import QtQuick
import Quorvale.Ui

// Placeholder of the sign-in screen: who is signed in, the sign-in status line and the way back
// to the launcher.
Item {
    id: screen
    objectName: "AuthScreen"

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
                text: "Quorvale"
                font.family: Fonts.display
                font.pixelSize: 32
            }
            PlaceholderText {
                objectName: "accountLine"
                width: parent.width
                text: screen.mainWindow && screen.mainWindow.signed_in
                      ? screen.mainWindow.nickname : "Вход в аккаунт"
            }
            PlaceholderText {
                objectName: "authMessage"
                width: parent.width
                text: screen.mainWindow ? screen.mainWindow.auth_message : ""
                color: screen.mainWindow && screen.mainWindow.auth_message_is_error
                       ? Colors.errorText : Colors.mutedText
            }
        }

        PlaceholderButton {
            objectName: "leaveSignInButton"
            x: 40
            y: parent.height - 30 - height
            text: "К лаунчеру"
            onActivated: {
                if (screen.mainWindow)
                    screen.mainWindow.leave_sign_in()
            }
        }
    }
}
