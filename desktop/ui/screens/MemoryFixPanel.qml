import QtQuick
import Quorvale.Ui

// The row the settings panel shows while the saved memory amount lies outside what this machine
// allows: the shell's explanation and "Исправить значение", which asks the shell to put the
// nearest allowed amount into the memory input. It keeps nothing of its own; the panel builds it
// while `memory_fix_hint` is not empty.
Item {
    id: fixPanel
    objectName: "MemoryFixPanel"

    property Item host: null

    // The hint takes what the 188-px button and the 12-px gap leave.
    width: host ? host.width - 60 : 0
    height: 34

    Text {
        objectName: "fix_hint_text"
        x: 0
        y: 0
        width: Math.max(0, fixPanel.width - 12 - 188)
        height: 34
        text: fixPanel.host ? fixPanel.host.memory_fix_hint : ""
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        font.family: Fonts.ui
        font.pixelSize: Fonts.defaultSize
        color: Colors.settingsMuted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    SettingsPanelButton {
        objectName: "fix_button"
        x: fixPanel.width - 188
        y: 0
        width: 188
        height: 34
        text: "Исправить значение"
        onClicked: {
            if (fixPanel.host)
                fixPanel.host.fix_memory_value()
        }
    }
}
