import QtQuick
import Quorvale.Ui

// The settings screen: the game folder and the memory given to the game, on one 840-px card
// centred in the screen area, 24 px below its top and 24 px above its bottom.
//
// The screen decides nothing: it feeds the card ten window properties one way, shares the
// memory text with the window's `memory_input` (the player's edit is written there before the
// shell hears of it; the shell's writes simply show), and turns each of the card's seven actions
// into the window callback of the same name, with the arguments unchanged. When it is built it
// puts the keyboard focus on the card, so Escape closes it at once.
Item {
    id: screen
    objectName: "SettingsScreen"

    property QtObject mainWindow: null

    SettingsPanel {
        id: panel
        x: (screen.width - 840) * 0.5
        y: 24
        width: 840
        height: screen.height - 48

        game_folder: screen.mainWindow ? screen.mainWindow.game_folder : ""
        memory_limits_known: screen.mainWindow ? screen.mainWindow.memory_limits_known : false
        settings_error: screen.mainWindow ? screen.mainWindow.settings_error : ""
        memory_gb_text: screen.mainWindow ? screen.mainWindow.memory_gb_text : ""
        memory_max_mib: screen.mainWindow ? screen.mainWindow.memory_max_mib : 0
        memory_recommendation: screen.mainWindow ? screen.mainWindow.memory_recommendation : ""
        memory_input_valid: screen.mainWindow ? screen.mainWindow.memory_input_valid : false
        memory_fix_hint: screen.mainWindow ? screen.mainWindow.memory_fix_hint : ""
        system_memory_text: screen.mainWindow ? screen.mainWindow.system_memory_text : ""
        memory_mib: screen.mainWindow ? screen.mainWindow.memory_mib : 0
        memory_text: screen.mainWindow ? screen.mainWindow.memory_input : ""

        // Each step that needs the window checks for it on its own: a handler may close the
        // screen.
        onClose_settings: {
            if (screen.mainWindow)
                screen.mainWindow.close_settings()
        }
        onMemory_input_edited: (text) => {
            if (screen.mainWindow)
                screen.mainWindow.memory_input = text
            if (screen.mainWindow)
                screen.mainWindow.memory_input_edited(text)
        }
        onRefresh_memory_info: {
            if (screen.mainWindow)
                screen.mainWindow.refresh_memory_info()
        }
        onSave_settings_clicked: {
            if (screen.mainWindow)
                screen.mainWindow.save_settings_clicked()
        }
        onMemory_slider_moved: (value) => {
            if (screen.mainWindow)
                screen.mainWindow.memory_slider_moved(value)
        }
        onMemory_step: (direction) => {
            if (screen.mainWindow)
                screen.mainWindow.memory_step(direction)
        }
        onFix_memory_value: {
            if (screen.mainWindow)
                screen.mainWindow.fix_memory_value()
        }
    }

    Component.onCompleted: panel.take_focus()
}
