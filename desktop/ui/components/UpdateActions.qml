import QtQuick
import Quorvale.Ui

// The update dialog's primary button, in the left cell of its button row while no download
// runs: green, "Обновить и перезапустить", or "Повторить" after a failed attempt. It has no
// disabled state; a click (which focuses it first), Return, keypad Enter or Space raise
// `update_now_clicked`. The cell's size comes from the dialog's row.
Item {
    id: actions
    objectName: "UpdateActions"

    property bool update_failed: false
    readonly property string update_button_label: update_failed ? "Повторить"
                                                                : "Обновить и перезапустить"

    signal update_now_clicked()

    ActionButton {
        objectName: "updateNowButton"
        x: 0
        y: 0
        width: actions.width
        height: actions.height
        primary: true
        text: actions.update_button_label
        onClicked: actions.update_now_clicked()
    }
}
