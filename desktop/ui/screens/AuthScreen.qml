import QtQuick
import Quorvale.Ui

// The sign-in screen: a fixed 940 × 608 pixel-art frame centred in the screen area, with the
// brand panel and its "К лаунчеру" button on the left and, on the right, exactly one page chosen
// by `signed_in` and `auth_page`: the method choice, the Telegram page, the Discord page or, for
// a signed-in player, the account page.
//
// The screen keeps no state: it copies the window's sign-in properties one way for its pages and
// turns every page action into a window callback or a write of the window's `auth_page`. Two
// invisible read-only inputs hold the code and the bot link, so the Telegram page can put exactly
// those texts on the clipboard.
Item {
    id: screen
    objectName: "AuthScreen"

    property QtObject mainWindow: null

    // One-way copies of the window's sign-in state, read by the pages.
    readonly property bool auth_busy: mainWindow ? mainWindow.auth_busy : false
    readonly property string login_code: mainWindow ? mainWindow.login_code : ""
    readonly property bool auth_message_is_error: mainWindow ? mainWindow.auth_message_is_error
                                                             : false
    readonly property string login_link: mainWindow ? mainWindow.login_link : ""
    readonly property string auth_message: mainWindow ? mainWindow.auth_message : ""
    readonly property string nickname: mainWindow ? mainWindow.nickname : ""
    readonly property int auth_page: mainWindow ? mainWindow.auth_page : 0
    readonly property bool signed_in: mainWindow ? mainWindow.signed_in : false

    // The frame, whose measures every page sizes itself from, centred in the screen area (not
    // clamped: a smaller area cuts it equally on both sides).
    readonly property real frame_width: 940
    readonly property real frame_height: 608
    readonly property real page_width: frame_width - 344 - 40
    readonly property real frame_x: (width - frame_width) * 0.5
    readonly property real frame_y: (height - frame_height) * 0.5

    // The hidden inputs the Telegram page copies from.
    readonly property Item link_clipboard_input: linkInput
    readonly property Item code_clipboard_input: codeInput

    signal back_to_launcher_clicked()
    onBack_to_launcher_clicked: leave_sign_in()

    // What the pages raise. Each step that needs the window checks for it on its own.
    function leave_sign_in() {
        if (mainWindow)
            mainWindow.leave_sign_in()
    }
    function sign_out() {
        if (mainWindow)
            mainWindow.sign_out()
    }
    function open_bot() {
        if (mainWindow)
            mainWindow.open_bot()
    }
    function show_discord_page() {
        if (mainWindow)
            mainWindow.auth_page = 2
    }
    // The request is cancelled while the old page still stands; then the choice page comes.
    function show_login_choice() {
        if (mainWindow)
            mainWindow.cancel_login_request()
        if (mainWindow)
            mainWindow.auth_page = 0
    }
    // The Telegram page is chosen first, so it stands whether or not the start is accepted.
    function show_telegram_page() {
        if (mainWindow)
            mainWindow.auth_page = 1
        if (mainWindow)
            mainWindow.start_telegram_login()
    }

    Item {
        id: frame
        objectName: "authFrame"
        x: screen.frame_x
        y: screen.frame_y
        width: screen.frame_width
        height: screen.frame_height

        Image {
            objectName: "signInFramePicture"
            x: 0
            y: 0
            width: frame.width
            height: frame.height
            source: Images.signInFrame
            sourceSize: Qt.size(940, 608)
            fillMode: Image.Stretch
            smooth: false
            Accessible.role: Accessible.Graphic
        }

        ActionButton {
            objectName: "backToLauncherButton"
            x: 32
            y: 28
            width: 176
            height: 42
            text: "К лаунчеру"
            onClicked: screen.back_to_launcher_clicked()
        }

        Rectangle {
            objectName: "signInDivider"
            x: 306
            y: 100
            width: 1
            height: frame.height - 152
            color: Colors.signInDivider
        }

        Image {
            objectName: "signInEmblem"
            x: 48
            y: 128
            width: 226
            height: 180
            source: Images.emblem
            fillMode: Image.PreserveAspectFit
            smooth: true
            Accessible.role: Accessible.Graphic
        }

        Text {
            objectName: "brandTitle"
            x: 38
            y: 328
            width: 244
            height: 42
            text: "Quorvale"
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignTop
            font.family: Fonts.display
            font.pixelSize: 25
            color: Colors.heading
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            objectName: "brandTagline"
            x: 54
            y: 382
            width: 212
            height: 84
            text: "Твой мир,\nтвоя история."
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignTop
            font.family: Fonts.ui
            font.pixelSize: 21
            color: Colors.mutedText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        // The page area: one page at a time, built fresh on every switch.
        Item {
            objectName: "pageArea"
            x: 344
            y: 96
            width: screen.page_width
            height: frame.height - 136

            Loader {
                objectName: "pageSlot"
                anchors.fill: parent
                sourceComponent: {
                    if (screen.signed_in)
                        return accountPage
                    switch (screen.auth_page) {
                    case 0:
                        return loginChoicePage
                    case 1:
                        return telegramLoginPage
                    case 2:
                        return discordLoginPage
                    }
                    return null
                }
            }

            Component {
                id: loginChoicePage
                LoginChoicePage {
                    host: screen
                }
            }
            Component {
                id: telegramLoginPage
                TelegramLoginPage {
                    host: screen
                }
            }
            Component {
                id: discordLoginPage
                DiscordLoginPage {
                    host: screen
                }
            }
            Component {
                id: accountPage
                AccountPage {
                    host: screen
                }
            }
        }

        // The hidden inputs: each in a 0 × 0 clipping holder, so it draws nothing and takes no
        // pointer input; never focused. Read-only: a text written into one from outside (an
        // accessibility set-value) is replaced by the code or the link again, so a copy always
        // delivers what the page shows.
        Item {
            objectName: "linkHolder"
            width: 0
            height: 0
            clip: true

            TextInput {
                id: linkInput
                objectName: "link_clipboard_input"
                width: frame.width
                height: frame.height
                readOnly: true
                activeFocusOnPress: false
                activeFocusOnTab: false
                selectByMouse: false
                text: screen.login_link
                Accessible.role: Accessible.EditableText
                Accessible.readOnly: true
                onTextChanged: {
                    if (text !== screen.login_link)
                        text = Qt.binding(() => screen.login_link)
                }
            }
        }

        Item {
            objectName: "codeHolder"
            width: 0
            height: 0
            clip: true

            TextInput {
                id: codeInput
                objectName: "code_clipboard_input"
                width: frame.width
                height: frame.height
                readOnly: true
                activeFocusOnPress: false
                activeFocusOnTab: false
                selectByMouse: false
                text: screen.login_code
                Accessible.role: Accessible.EditableText
                Accessible.readOnly: true
                onTextChanged: {
                    if (text !== screen.login_code)
                        text = Qt.binding(() => screen.login_code)
                }
            }
        }
    }
}
