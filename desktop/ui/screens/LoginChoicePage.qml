import QtQuick
import Quorvale.Ui

// The first page of the sign-in screen: the heading, two method cards (Telegram starts the
// Telegram sign-in, Discord opens its announcement page) and a footer that shows the sign-in
// message while there is something to report and a welcome hint otherwise. While a request is
// busy both cards are dimmed and inert.
Item {
    id: page
    objectName: "LoginChoicePage"

    property Item host: null

    signal telegram_clicked()
    signal discord_more_clicked()

    onTelegram_clicked: {
        if (host)
            host.show_telegram_page()
    }
    onDiscord_more_clicked: {
        if (host)
            host.show_discord_page()
    }

    readonly property bool busy: host ? host.auth_busy : false
    readonly property bool message_is_error: host ? host.auth_message_is_error : false
    readonly property real content_width: host ? host.frame_width - 344 - 40 : 0
    readonly property real card_width: (content_width - 18) * 0.5
    readonly property string footer_text: busy || message_is_error
                                          ? (host ? host.auth_message : "")
                                          : "Впервые здесь? Бот поможет создать аккаунт\nпри первом входе через Telegram."

    width: content_width
    height: host ? host.frame_height - 96 - 40 : 0

    // A column: title, subtitle, a 12 px spacer, the 254 px card row and the footer, 14 apart.
    Text {
        id: title
        objectName: "choiceTitle"
        x: 0
        y: 0
        width: page.content_width
        text: "Вход в аккаунт"
        textFormat: Text.PlainText
        font.family: Fonts.display
        font.pixelSize: 34
        color: Colors.heading
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        id: subtitle
        objectName: "choiceSubtitle"
        x: 0
        y: title.y + title.height + 14
        width: page.content_width
        text: "Выбери, как войти в Quorvale."
        textFormat: Text.PlainText
        font.family: Fonts.ui
        font.pixelSize: 16
        color: Colors.mutedText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Rectangle {
        id: spacer
        objectName: "choiceSpacer"
        x: 0
        y: subtitle.y + subtitle.height + 14
        width: page.content_width
        height: 12
        color: "transparent"
    }

    Item {
        id: cardsRow
        objectName: "methodCardsRow"
        x: 0
        y: spacer.y + spacer.height + 14
        width: page.content_width
        height: 254

        MethodCard {
            objectName: "telegramCard"
            x: 0
            y: 0
            width: page.card_width
            height: 254
            enabled: !page.busy
            icon: Images.telegram
            title: "Telegram"
            body: "Подтверди вход\nв Telegram-боте."
            action_text: "Войти"
            accessible_label: "Войти через Telegram"
            onActivated: page.telegram_clicked()
        }

        MethodCard {
            objectName: "discordCard"
            x: page.card_width + 18
            y: 0
            width: page.card_width
            height: 254
            enabled: !page.busy
            icon: Images.discord
            title: "Discord"
            body: "Ещё один способ входа.\nСкоро в лаунчере."
            action_text: "Подробнее"
            accessible_label: "Подробнее через Discord"
            onActivated: page.discord_more_clicked()
        }
    }

    Text {
        objectName: "choiceFooter"
        x: 0
        y: cardsRow.y + cardsRow.height + 14
        width: page.content_width
        text: page.footer_text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: Fonts.ui
        font.pixelSize: 14
        color: page.message_is_error ? Colors.errorText : Colors.mutedText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
