import QtQuick
import Quorvale.Ui

// The Telegram sign-in page: the heading, the code box (a click, Return, keypad Enter or Space on
// it copies the code), the status line, the primary button (starts a sign-in, or opens the bot
// once a link exists), "Копировать ссылку" and "Другой способ", and, after a failure that left a
// bot link, the new-request panel. Everything shown follows the screen's copies of the window's
// sign-in state; every action goes through the screen.
Item {
    id: telegramPage
    objectName: "TelegramLoginPage"

    property Item host: null

    readonly property bool busy: host ? host.auth_busy : false
    readonly property string code: host ? host.login_code : ""
    readonly property string link: host ? host.login_link : ""
    readonly property bool message_is_error: host ? host.auth_message_is_error : false
    readonly property real content_width: host ? host.frame_width - 344 - 40 : 0

    readonly property bool primary_enabled: link !== "" || !busy
    readonly property string primary_caption: link !== "" ? "Открыть бота" : "Войти через Telegram"
    readonly property bool copy_link_enabled: link !== ""
    readonly property bool new_request_visible: message_is_error && link !== ""

    signal primary_clicked()
    signal copy_link_clicked()
    signal other_method_clicked()

    // The link is read at the moment of the click.
    onPrimary_clicked: {
        if (!host)
            return
        if (host.login_link !== "")
            host.open_bot()
        else
            host.show_telegram_page()
    }
    onCopy_link_clicked: {
        if (!host)
            return
        host.link_clipboard_input.selectAll()
        host.link_clipboard_input.copy()
    }
    onOther_method_clicked: {
        if (host)
            host.show_login_choice()
    }

    function copy_code() {
        if (!host)
            return
        host.code_clipboard_input.selectAll()
        host.code_clipboard_input.copy()
    }

    width: content_width
    height: host ? host.frame_height - 96 - 40 : 0

    // A column, 16 apart: the header (70), the code box (98), the status line (its wrapped height,
    // at least 68), the primary button (54), the button row (44) and, while present, the panel
    // (40).
    Item {
        id: header
        objectName: "telegramHeader"
        x: 0
        y: 0
        width: telegramPage.content_width
        height: 70

        Image {
            objectName: "telegramIcon"
            x: 0
            y: 0
            width: 68
            height: 68
            source: Images.telegram
            sourceSize: Qt.size(68, 68)
            fillMode: Image.PreserveAspectFit
            smooth: false
            Accessible.role: Accessible.Graphic
        }

        Text {
            objectName: "telegramTitle"
            x: 86
            y: 0
            width: implicitWidth
            height: 70
            text: "Вход через Telegram"
            textFormat: Text.PlainText
            verticalAlignment: Text.AlignVCenter
            font.family: Fonts.display
            font.pixelSize: 28
            color: Colors.heading
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Rectangle {
        id: codeBox
        objectName: "codeBox"
        x: 0
        y: header.y + header.height + 16
        width: telegramPage.content_width
        height: 98
        color: Colors.codeBox
        border.width: 1
        border.color: telegramPage.message_is_error ? Colors.codeBoxErrorBorder
                      : codeKeys.activeFocus || (codePointer.enabled && codePointer.containsMouse)
                        ? Colors.codeBoxActiveBorder : Colors.codeBoxBorder
        Accessible.role: Accessible.Button
        Accessible.name: "Скопировать код подтверждения"

        // A column with padding 12 and spacing 4; the height left over is shared equally.
        readonly property real spare: Math.max(0, height - 24 - 4 - codeCaption.implicitHeight
                                                  - codeText.implicitHeight)

        Text {
            id: codeCaption
            objectName: "codeCaption"
            x: 12
            y: 12
            width: telegramPage.content_width - 24
            height: implicitHeight + codeBox.spare / 2
            text: telegramPage.code !== "" ? "Код подтверждения · нажмите, чтобы скопировать"
                                   : "Подключение к Telegram"
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignTop
            font.family: Fonts.ui
            font.pixelSize: 13
            color: Colors.mutedText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            id: codeText
            objectName: "codeText"
            x: 12
            y: codeCaption.y + codeCaption.height + 4
            width: telegramPage.content_width - 24
            height: implicitHeight + codeBox.spare / 2
            text: telegramPage.code !== "" ? telegramPage.code : telegramPage.busy ? "Ожидаем ответ…" : "Повторить вход"
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignTop
            font.family: Fonts.mono
            font.pixelSize: telegramPage.code !== "" ? 32 : 22
            font.weight: 600
            color: Colors.heading
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Item {
            id: codeKeys
            objectName: "codeKeys"
            anchors.fill: parent
            enabled: telegramPage.code !== ""
            activeFocusOnTab: true

            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                        || event.key === Qt.Key_Space) {
                    event.accepted = true
                    telegramPage.copy_code()
                } else {
                    event.accepted = false
                }
            }
        }

        MouseArea {
            id: codePointer
            objectName: "codePointer"
            anchors.fill: parent
            enabled: telegramPage.code !== ""
            hoverEnabled: true
            cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: {
                codeKeys.forceActiveFocus(Qt.MouseFocusReason)
                telegramPage.copy_code()
            }
        }
    }

    Text {
        id: statusLine
        objectName: "statusLine"
        x: 0
        y: codeBox.y + codeBox.height + 16
        width: telegramPage.content_width
        height: Math.max(68, implicitHeight)
        text: telegramPage.host ? telegramPage.host.auth_message : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: Fonts.ui
        font.pixelSize: 15
        color: telegramPage.message_is_error ? Colors.errorText : Colors.mutedText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ActionButton {
        id: primaryButton
        objectName: "primaryButton"
        x: 0
        y: statusLine.y + statusLine.height + 16
        width: telegramPage.host ? telegramPage.host.page_width : 0
        height: 54
        primary: true
        font_size: 29
        text: telegramPage.primary_caption
        enabled: telegramPage.primary_enabled
        onClicked: telegramPage.primary_clicked()
    }

    Item {
        id: buttonRow
        objectName: "buttonRow"
        x: 0
        y: primaryButton.y + primaryButton.height + 16
        width: telegramPage.content_width
        height: 44

        ActionButton {
            objectName: "copyLinkButton"
            x: 0
            y: 0
            width: (buttonRow.width - 12) / 2
            height: 44
            text: "Копировать ссылку"
            enabled: telegramPage.copy_link_enabled
            onClicked: telegramPage.copy_link_clicked()
        }

        ActionButton {
            objectName: "otherMethodButton"
            x: (buttonRow.width - 12) / 2 + 12
            y: 0
            width: (buttonRow.width - 12) / 2
            height: 44
            text: "Другой способ"
            onClicked: telegramPage.other_method_clicked()
        }
    }

    Loader {
        objectName: "newRequestSlot"
        x: 0
        y: buttonRow.y + buttonRow.height + 16
        active: telegramPage.new_request_visible
        sourceComponent: Component {
            NewRequestPanel {
                page: telegramPage
            }
        }
    }
}
