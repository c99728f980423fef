import QtQuick
import Quorvale.Ui

// The launcher update dialog, laid over the window below its 60 px top band: a dimmed backdrop
// that takes every press, move and hover (wheel events pass through to the screen beneath) and,
// centred on it, a 660 × 340 panel with the title, the two versions, the status and the button
// row, above which a progress bar shows while the update downloads. It mirrors the window's
// update properties, raises `update_now` and `update_later` and writes no window property: the
// update controller decides what it shows and when it closes.
//
// The panel's column: padding 30, rows 600 wide at x 30, 18 apart. The title and the version
// line take their natural heights, the button row sits at the bottom (y 258, 52 high) with the
// bar 18 above it (y 228, 12 high) while downloading, and the status line takes what is left
// between, clipping a text that does not fit instead of drawing over the bar or the buttons.
Item {
    id: dialog
    objectName: "UpdateDialog"

    property QtObject mainWindow: null

    // One-way copies of the window's update properties.
    readonly property bool update_downloading: mainWindow ? mainWindow.update_downloading : false
    readonly property bool update_actions_enabled: mainWindow ? mainWindow.update_actions_enabled
                                                              : true
    readonly property string current_version: mainWindow ? mainWindow.current_version : ""
    readonly property string new_version: mainWindow ? mainWindow.new_version : ""
    readonly property bool update_failed: mainWindow ? mainWindow.update_failed : false
    readonly property string update_status_text: mainWindow ? mainWindow.update_status_text : ""
    readonly property real update_progress: mainWindow ? mainWindow.update_progress : 0

    // What the dialog shows, derived from the copies.
    readonly property string update_dialog_title: update_failed ? "Обновление не установлено"
                                                                : "Обновление лаунчера"
    readonly property string update_dialog_version_line: "Версия " + current_version + " \u2192 "
                                                         + new_version
    readonly property color status_line_colour: update_failed ? "#ef9d84" : "#a9b3b8"
    readonly property string later_button_label: update_downloading ? "Отмена" : "Позже"
    readonly property bool later_button_enabled: update_downloading ? update_actions_enabled
                                                                    : true

    // The panel's size and its column.
    readonly property real panel_width: 660
    readonly property real panel_height: 340
    readonly property real content_x: 30
    readonly property real content_width: 600
    readonly property real row_spacing: 18
    readonly property real buttons_row_y: panel_height - 30 - 52
    readonly property real progress_bar_y: buttons_row_y - row_spacing - 12
    // The buttons row: `UpdateActions` and `later_button` share what the 16 px gap leaves, 2 : 1.
    readonly property real actions_width: (content_width - 16) * 2 / 3
    readonly property real later_button_x: update_downloading ? 0 : actions_width + 16
    readonly property real later_button_width: update_downloading ? content_width
                                                                  : (content_width - 16) / 3

    signal update_now()
    signal update_later()

    onUpdate_now: if (mainWindow) mainWindow.update_now()
    onUpdate_later: if (mainWindow) mainWindow.update_later()

    Rectangle {
        id: backdrop
        objectName: "dialogBackdrop"
        x: 0
        y: 60
        width: dialog.width
        height: dialog.height - 60
        color: "#b8000000"

        // Takes every button's press with its moves and release, and plain moves (hover), so the
        // screen beneath is neither clicked nor hovered. It has no wheel handler: wheel events
        // are not accepted and travel on.
        MouseArea {
            objectName: "backdropPointerArea"
            x: 0
            y: 0
            width: backdrop.width
            height: backdrop.height
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
        }

        Rectangle {
            id: panel
            objectName: "dialogPanel"
            // Centred in the backdrop; a window too small for it puts it at negative coordinates.
            x: (dialog.width - dialog.panel_width) / 2
            y: (dialog.height - 60 - dialog.panel_height) / 2
            width: dialog.panel_width
            height: dialog.panel_height
            color: "#071524"
            border.width: 2
            border.color: "#b57a3a"
            radius: 0

            Text {
                id: title
                objectName: "dialogTitle"
                x: dialog.content_x
                y: 30
                width: dialog.content_width
                height: implicitHeight
                text: dialog.update_dialog_title
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignLeft
                verticalAlignment: Text.AlignTop
                font.family: Fonts.display
                font.pixelSize: 28
                color: "#e9e3cf"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                id: versionLine
                objectName: "versionLine"
                x: dialog.content_x
                y: title.y + title.height + dialog.row_spacing
                width: dialog.content_width
                height: implicitHeight
                text: dialog.update_dialog_version_line
                textFormat: Text.PlainText
                wrapMode: Text.NoWrap
                horizontalAlignment: Text.AlignLeft
                font.family: Fonts.ui
                font.pixelSize: 18
                color: "#97d13e"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            // Takes the rest of the column down to the bar (while downloading) or the row.
            Text {
                objectName: "updateStatusLine"
                x: dialog.content_x
                y: versionLine.y + versionLine.height + dialog.row_spacing
                width: dialog.content_width
                height: Math.max(0, (dialog.update_downloading ? dialog.progress_bar_y
                                                               : dialog.buttons_row_y)
                                    - dialog.row_spacing - y)
                clip: true
                text: dialog.update_status_text
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignLeft
                verticalAlignment: Text.AlignTop
                font.family: Fonts.ui
                font.pixelSize: 16
                color: dialog.status_line_colour
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Loader {
                objectName: "progressBarSlot"
                x: 0
                y: dialog.progress_bar_y
                active: dialog.update_downloading
                sourceComponent: Component {
                    UpdateProgressBar {
                        dialog_width: dialog.panel_width
                        update_progress: dialog.update_progress
                    }
                }
            }

            Item {
                objectName: "buttonsRow"
                x: dialog.content_x
                y: dialog.buttons_row_y
                width: dialog.content_width
                height: 52

                Loader {
                    objectName: "updateActionsSlot"
                    x: 0
                    y: 0
                    width: dialog.actions_width
                    height: 52
                    active: !dialog.update_downloading
                    sourceComponent: Component {
                        UpdateActions {
                            update_failed: dialog.update_failed
                            onUpdate_now_clicked: dialog.update_now()
                        }
                    }
                }

                ActionButton {
                    objectName: "updateLaterButton"
                    x: dialog.later_button_x
                    y: 0
                    width: dialog.later_button_width
                    height: 52
                    text: dialog.later_button_label
                    enabled: dialog.later_button_enabled
                    onClicked: dialog.update_later()
                }
            }
        }
    }
}
