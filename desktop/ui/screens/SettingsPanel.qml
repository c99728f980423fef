import QtQuick
import Quorvale.Ui

// The settings card: the title, the memory section (the amount in gigabytes, the slider, the
// memory input, the scale, the recommendation, the machine's memory and a hint or the error), the
// fix row while the saved amount does not fit, the game folder and three buttons: back, refresh
// the memory information, save.
//
// It holds nothing of its own: the screen sets every property below from the window and turns
// every signal into the window callback of the same name. The memory text is the window's
// `memory_input`: the input shows `memory_text` and never writes it; each edit of the player's
// (or of an accessibility tool's) goes out through `memory_input_edited`, and the screen writes
// the window's text before the shell hears of it.
//
// Lengths: a column with padding 30 and spacing 10, every cell fixed except the filler above the
// buttons, which takes the spare height (so the button row's top is `height` - 76); every cell at
// x 30 with the content width `width` - 60; the rows laid out explicitly from their fixed cells.
Rectangle {
    id: panel
    objectName: "settings_card"

    property string game_folder: ""
    property bool memory_limits_known: false
    property string settings_error: ""
    property string memory_gb_text: ""
    property int memory_max_mib: 0
    property string memory_recommendation: ""
    property bool memory_input_valid: false
    property string memory_fix_hint: ""
    property string system_memory_text: ""
    property int memory_mib: 0
    property string memory_text: ""

    signal close_settings()
    signal memory_input_edited(string text)
    signal refresh_memory_info()
    signal save_settings_clicked()
    signal memory_slider_moved(real value)
    signal memory_step(int direction)
    signal fix_memory_value()

    readonly property real content_width: width - 60
    readonly property string default_hint: "Память применяется со следующего запуска. Игра может использовать больше указанного объёма."

    // The focus area the screen puts the keyboard on when it is built.
    function take_focus() {
        settingsFocus.forceActiveFocus()
    }

    color: Colors.settingsCard
    border.width: 3
    border.color: Colors.settingsCardBorder
    radius: 3

    Item {
        id: settingsFocus
        objectName: "settings_focus"
        x: 0
        y: 0
        width: panel.width
        height: panel.height

        // Escape closes the screen from wherever inside the card the focus is: the input, the
        // slider and the buttons let it through. The card itself is no stop of the Tab chain,
        // but Tab from it goes on from where it is (into the card), not from the window's
        // first control.
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Escape) {
                event.accepted = true
                panel.close_settings()
            } else if (settingsFocus.activeFocus
                       && (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab)) {
                const forward = event.key === Qt.Key_Tab
                                && !(event.modifiers & Qt.ShiftModifier)
                const next = settingsFocus.nextItemInFocusChain(forward)
                event.accepted = next !== null
                if (next)
                    next.forceActiveFocus(Qt.TabFocusReason)
            } else {
                event.accepted = false
            }
        }

        // A click on the card itself puts the focus on the card.
        MouseArea {
            objectName: "settings_focus_pointer_area"
            anchors.fill: parent
            onPressed: settingsFocus.forceActiveFocus(Qt.MouseFocusReason)
        }

        Text {
            id: title
            objectName: "settings_title"
            x: 30
            y: 30
            width: panel.content_width
            height: 40
            text: "Настройки"
            textFormat: Text.PlainText
            font.family: Fonts.ui
            font.pixelSize: 32
            font.weight: 600
            color: Colors.settingsText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Rectangle {
            id: topRule
            objectName: "settings_top_rule"
            x: 30
            y: title.y + title.height + 10
            width: panel.content_width
            height: 1
            color: Colors.settingsTopRule
        }

        Item {
            id: headingRow
            objectName: "memory_heading_row"
            x: 30
            y: topRule.y + topRule.height + 10
            width: panel.content_width
            height: 38

            Text {
                id: memoryHeading
                objectName: "memory_heading"
                x: 0
                y: 0
                width: Math.min(implicitWidth, headingRow.width)
                height: 38
                text: "Оперативная память"
                textFormat: Text.PlainText
                verticalAlignment: Text.AlignVCenter
                font.family: Fonts.ui
                font.pixelSize: 22
                font.weight: 600
                color: Colors.settingsText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                objectName: "memory_gb_label"
                x: memoryHeading.width
                y: 0
                width: headingRow.width - memoryHeading.width
                height: 38
                text: panel.memory_gb_text + " ГБ"
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignRight
                verticalAlignment: Text.AlignVCenter
                font.family: Fonts.ui
                font.pixelSize: 27
                font.weight: 600
                color: Colors.settingsAccent
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Item {
            id: controlRow
            objectName: "memory_control_row"
            x: 30
            y: headingRow.y + headingRow.height + 10
            width: panel.content_width
            height: 44

            MemorySlider {
                id: slider
                host: panel
                x: 0
                y: 0
                width: Math.max(0, controlRow.width - 18 - 116 - 18 - 32)
                height: 44
                onMoved: (value) => panel.memory_slider_moved(value)
                onStep: (direction) => panel.memory_step(direction)
            }

            Rectangle {
                id: inputFrame
                objectName: "memory_input_frame"
                x: slider.width + 18
                y: 0
                width: 116
                height: 44
                color: Colors.memoryInputFill
                border.width: 2
                border.color: memoryInput.activeFocus ? Colors.memoryInputFocusBorder
                            : panel.settings_error !== "" ? Colors.memoryInputErrorBorder
                                                           : Colors.memoryInputBorder
                radius: 0

                TextInput {
                    id: memoryInput
                    objectName: "memory_text_input"
                    x: 10
                    y: 8
                    width: 96
                    height: 28
                    // One-way from the window's text; the player's edits go back through
                    // `memory_input_edited`, which writes the window's text first.
                    text: panel.memory_text
                    enabled: panel.memory_limits_known
                    readOnly: false
                    activeFocusOnTab: true
                    selectByMouse: true
                    clip: true
                    font.family: Fonts.ui
                    font.pixelSize: 20
                    color: Colors.settingsText
                    selectionColor: Colors.accent
                    selectedTextColor: Colors.accentForeground

                    Accessible.role: Accessible.EditableText
                    Accessible.name: "Объём памяти в МБ"

                    onTextEdited: panel.memory_input_edited(text)
                    // A change that is neither the player's edit nor the window's text (an
                    // accessibility tool's set-value) counts as an edit too.
                    onTextChanged: {
                        if (text !== panel.memory_text)
                            panel.memory_input_edited(text)
                    }

                    // The arrows step the value without moving the cursor; Return and keypad
                    // Enter save while the value is valid; everything else (Escape among them)
                    // is the input's own or goes on to the card.
                    Keys.onPressed: (event) => {
                        switch (event.key) {
                        case Qt.Key_Up:
                            event.accepted = true
                            panel.memory_step(1)
                            break
                        case Qt.Key_Down:
                            event.accepted = true
                            panel.memory_step(-1)
                            break
                        case Qt.Key_Return:
                        case Qt.Key_Enter:
                            event.accepted = panel.memory_input_valid
                            if (panel.memory_input_valid)
                                panel.save_settings_clicked()
                            break
                        default:
                            event.accepted = false
                        }
                    }
                }
            }

            Text {
                objectName: "memory_unit_label"
                x: inputFrame.x + inputFrame.width + 18
                y: 0
                width: 32
                height: 44
                text: "МБ"
                textFormat: Text.PlainText
                verticalAlignment: Text.AlignVCenter
                font.family: Fonts.ui
                font.pixelSize: Fonts.defaultSize
                color: Colors.settingsMuted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // Under the slider: the two ends of its scale, which span exactly the slider's width.
        Item {
            id: scaleRow
            objectName: "memory_scale_row"
            x: 30
            y: controlRow.y + controlRow.height + 10
            width: panel.content_width
            height: 18

            Text {
                id: scaleMin
                objectName: "memory_scale_min"
                x: 0
                y: 0
                width: Math.min(implicitWidth, Math.max(0, scaleRow.width - 184))
                height: 18
                text: "1024 МБ"
                textFormat: Text.PlainText
                font.family: Fonts.ui
                font.pixelSize: 13
                color: Colors.settingsMuted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                objectName: "memory_scale_max"
                x: scaleMin.width
                y: 0
                width: Math.max(0, scaleRow.width - 184 - scaleMin.width)
                height: 18
                text: panel.memory_limits_known ? panel.memory_max_mib + " МБ" : "—"
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignRight
                font.family: Fonts.ui
                font.pixelSize: 13
                color: Colors.settingsMuted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Item {
                objectName: "memory_scale_spacer"
                x: scaleRow.width - 184
                y: 0
                width: 184
                height: 18
            }
        }

        Text {
            id: recommendationLine
            objectName: "memory_recommendation_line"
            x: 30
            y: scaleRow.y + scaleRow.height + 10
            width: panel.content_width
            height: 20
            text: panel.memory_recommendation
            textFormat: Text.PlainText
            font.family: Fonts.ui
            font.pixelSize: 15
            color: Colors.settingsAccent
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            id: systemMemoryLine
            objectName: "system_memory_line"
            x: 30
            y: recommendationLine.y + recommendationLine.height + 10
            width: panel.content_width
            height: 20
            text: panel.system_memory_text
            textFormat: Text.PlainText
            font.family: Fonts.ui
            font.pixelSize: 14
            color: Colors.settingsMuted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            id: hintLine
            objectName: "memory_hint_line"
            x: 30
            y: systemMemoryLine.y + systemMemoryLine.height + 10
            width: panel.content_width
            height: 32
            text: panel.settings_error !== "" ? panel.settings_error : panel.default_hint
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Fonts.ui
            font.pixelSize: 14
            color: panel.settings_error !== "" ? Colors.settingsError : Colors.settingsMuted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Loader {
            id: fixSlot
            objectName: "memory_fix_slot"
            x: 30
            y: hintLine.y + hintLine.height + 10
            width: panel.content_width
            active: panel.memory_fix_hint !== ""
            sourceComponent: Component {
                MemoryFixPanel {
                    host: panel
                }
            }
        }

        Rectangle {
            id: folderRule
            objectName: "folder_rule"
            x: 30
            y: fixSlot.y + (fixSlot.active ? 34 + 10 : 0)
            width: panel.content_width
            height: 1
            color: Colors.settingsFolderRule
        }

        Text {
            id: folderHeading
            objectName: "folder_heading"
            x: 30
            y: folderRule.y + folderRule.height + 10
            width: panel.content_width
            height: 22
            text: "Папка игры"
            textFormat: Text.PlainText
            font.family: Fonts.ui
            font.pixelSize: 16
            color: Colors.settingsText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            id: folderPath
            objectName: "folder_path_line"
            x: 30
            y: folderHeading.y + folderHeading.height + 10
            width: panel.content_width
            height: 22
            text: panel.game_folder
            textFormat: Text.PlainText
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            font.family: Fonts.ui
            font.pixelSize: 13
            color: Colors.settingsMuted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        // Takes all spare height, so the buttons stay at the bottom of the card.
        Item {
            id: filler
            objectName: "settings_filler"
            x: 30
            y: folderPath.y + folderPath.height + 10
            width: panel.content_width
            height: Math.max(0, panel.height - 30 - 46 - 10 - y)
        }

        Item {
            id: buttonRow
            objectName: "settings_button_row"
            x: 30
            y: filler.y + filler.height + 10
            width: panel.content_width
            height: 46

            SettingsPanelButton {
                id: backButton
                objectName: "settings_back_button"
                x: 0
                y: 0
                width: 138
                height: 46
                text: "Назад"
                onClicked: panel.close_settings()
            }

            SettingsPanelButton {
                id: refreshButton
                objectName: "settings_refresh_button"
                x: backButton.width + 14
                y: 0
                width: 226
                height: 46
                text: "Обновить сведения"
                onClicked: panel.refresh_memory_info()
            }

            Item {
                objectName: "settings_button_gap"
                x: refreshButton.x + refreshButton.width + 14
                y: 0
                width: Math.max(0, buttonRow.width - 174 - 14 - x)
                height: 46
            }

            SettingsPanelButton {
                objectName: "settings_save_button"
                x: buttonRow.width - 174
                y: 0
                width: 174
                height: 46
                text: "Сохранить"
                primary: true
                enabled: panel.memory_input_valid
                opacity: panel.memory_input_valid ? 1.0 : 0.5
                onClicked: panel.save_settings_clicked()
            }
        }
    }
}
