import QtQuick
import Quorvale.Ui

// The Discord page: the method is announced, not connected. Two ways on: "Войти через Telegram"
// starts the Telegram sign-in (disabled and dimmed while a request is busy) and "Все способы
// входа" goes back to the method choice, cancelling any request, in every state.
Item {
    id: page
    objectName: "DiscordLoginPage"

    property Item host: null

    readonly property bool busy: host ? host.auth_busy : false
    readonly property real content_width: host ? host.frame_width - 344 - 40 : 0
    readonly property real button_width: host ? host.page_width : 0

    signal telegram_clicked()
    signal all_methods_clicked()

    onTelegram_clicked: {
        if (host)
            host.show_telegram_page()
    }
    onAll_methods_clicked: {
        if (host)
            host.show_login_choice()
    }

    width: content_width
    height: host ? host.frame_height - 96 - 40 : 0

    // A column, 22 apart: the icon (96), the heading, the note, the two buttons (54 and 44).
    Image {
        id: icon
        objectName: "discordIcon"
        x: 0
        y: 0
        width: 96
        height: 96
        source: Images.discord
        sourceSize: Qt.size(96, 96)
        fillMode: Image.PreserveAspectFit
        smooth: false
        Accessible.role: Accessible.Graphic
    }

    Text {
        id: title
        objectName: "discordTitle"
        x: 0
        y: icon.y + icon.height + 22
        width: page.content_width
        text: "Вход через Discord"
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        font.family: Fonts.display
        font.pixelSize: 32
        color: Colors.heading
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        id: note
        objectName: "discordNote"
        x: 0
        y: title.y + title.height + 22
        width: page.content_width
        text: "Этот способ входа ещё не подключён.\nПока войди через Telegram — он уже доступен."
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: Fonts.ui
        font.pixelSize: 17
        color: Colors.mutedText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ActionButton {
        id: telegramButton
        objectName: "discordTelegramButton"
        x: 0
        y: note.y + note.height + 22
        width: page.button_width
        height: 54
        primary: true
        font_size: 29
        text: "Войти через Telegram"
        enabled: !page.busy
        onClicked: page.telegram_clicked()
    }

    ActionButton {
        objectName: "allMethodsButton"
        x: 0
        y: telegramButton.y + telegramButton.height + 22
        width: page.button_width
        height: 44
        text: "Все способы входа"
        onClicked: page.all_methods_clicked()
    }
}
