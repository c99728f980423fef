import QtQuick
import Quorvale.Ui

// The Telegram page's "Новый запрос" block, present after a failure that left a bot link: one
// full-width button that starts a fresh sign-in. While a request is busy the button is disabled,
// which also dims it (the only dimming: the block itself stays at full opacity).
Item {
    id: panel
    objectName: "NewRequestPanel"

    property Item page: null
    readonly property Item host: page ? page.host : null
    readonly property bool busy: host ? host.auth_busy : false

    signal new_request_clicked()

    onNew_request_clicked: {
        if (host)
            host.show_telegram_page()
    }

    width: host ? host.frame_width - 344 - 40 : 0
    height: 40

    ActionButton {
        objectName: "newRequestButton"
        x: 0
        y: 0
        width: panel.width
        height: 40
        text: "Новый запрос"
        enabled: !panel.busy
        onClicked: panel.new_request_clicked()
    }
}
