import QtQuick
import Quorvale.Ui

// The logs entry of the status bar: a small navy "Логи" button, 112 × 28, always enabled and
// without optional parts. Activated by a click or by Enter or Space while it has the keyboard
// focus, it raises `open_logs`.
Item {
    id: logsPanel
    objectName: "LogsPanel"

    signal open_logs()

    width: 112
    height: 28

    ActionButton {
        objectName: "logsButton"
        x: 0
        y: 0
        width: 112
        height: logsPanel.height
        text: "Логи"
        onClicked: logsPanel.open_logs()
    }
}
