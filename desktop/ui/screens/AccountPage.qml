import QtQuick
import Quorvale.Ui

// The page of a signed-in player: the heading, the avatar, the nickname, a note, and two actions
// that work in every state: back to the game, and sign out.
Item {
    id: page
    objectName: "AccountPage"

    property Item host: null

    readonly property real content_width: host ? host.frame_width - 344 - 40 : 0
    readonly property real button_width: host ? host.page_width : 0

    signal back_to_game_clicked()
    signal sign_out_clicked()

    onBack_to_game_clicked: {
        if (host)
            host.leave_sign_in()
    }
    onSign_out_clicked: {
        if (host)
            host.sign_out()
    }

    width: content_width
    height: host ? host.frame_height - 96 - 40 : 0

    // A column, 20 apart: the heading, the avatar (96), the nickname, the note, the two buttons
    // (54 and 44).
    Text {
        id: title
        objectName: "accountTitle"
        x: 0
        y: 0
        width: page.content_width
        text: "Твой аккаунт"
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        font.family: Fonts.display
        font.pixelSize: 34
        color: Colors.heading
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Image {
        id: avatar
        objectName: "accountAvatar"
        x: 0
        y: title.y + title.height + 20
        width: 96
        height: 96
        source: Images.avatar
        fillMode: Image.PreserveAspectFit
        smooth: true
        Accessible.role: Accessible.Graphic
    }

    Text {
        id: nicknameText
        objectName: "accountNickname"
        x: 0
        y: avatar.y + avatar.height + 20
        width: page.content_width
        text: page.host ? page.host.nickname : ""
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        font.family: Fonts.ui
        font.pixelSize: 30
        font.weight: 600
        color: Colors.heading
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        id: note
        objectName: "accountNote"
        x: 0
        y: nicknameText.y + nicknameText.height + 20
        width: page.content_width
        text: "Вход выполнен через Telegram.\nВсё готово к игре."
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        font.family: Fonts.ui
        font.pixelSize: 17
        color: Colors.mutedText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ActionButton {
        id: backButton
        objectName: "backToGameButton"
        x: 0
        y: note.y + note.height + 20
        width: page.button_width
        height: 54
        primary: true
        font_size: 29
        text: "Вернуться к игре"
        onClicked: page.back_to_game_clicked()
    }

    ActionButton {
        objectName: "signOutButton"
        x: 0
        y: backButton.y + backButton.height + 20
        width: page.button_width
        height: 44
        text: "Выйти из аккаунта"
        onClicked: page.sign_out_clicked()
    }
}
