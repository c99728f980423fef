import QtQuick
import Quorvale.Ui

// The play screen, shown while no other screen is open: the framed play panel (title, version
// and server tiles, the Play button), the horseshoe that spins while a launch is under way, the
// status bar along the bottom (stage, progress, and the logs entry after a failure) and the cat
// on the bar's right end.
//
// It keeps no state: every value is bound to the window, Play raises the window's `play` with
// the nickname it holds at that moment (empty included) and the logs entry raises
// `open_error_details`. Its size is the host's (the screen area), and every box below is a live
// expression of it.
Item {
    id: screen
    objectName: "HomeScreen"

    property QtObject mainWindow: null

    // The panel keeps the frame picture's proportions (1644 × 957) at 0.7 of the width.
    readonly property real panel_width: width * 0.7
    readonly property real panel_height: panel_width * 957 / 1644

    readonly property bool signed_in: mainWindow ? mainWindow.signed_in : false
    readonly property bool progress_visible: mainWindow ? mainWindow.progress_visible : false
    readonly property string play_caption: signed_in ? mainWindow.play_button_text
                                                     : "Войти и играть"
    readonly property bool play_button_enabled: mainWindow !== null && mainWindow.play_enabled
                                                && mainWindow.memory_config_valid
                                                && !mainWindow.update_dialog_open
    // The memory message wins over the stage description whenever it is not exactly empty.
    readonly property string description_text: {
        if (!mainWindow)
            return ""
        return mainWindow.memory_limits_message !== "" ? mainWindow.memory_limits_message
                                                       : mainWindow.stage_description
    }
    readonly property bool logs_available: mainWindow !== null
                                           && mainWindow.diagnostics_available
                                           && !mainWindow.update_dialog_open

    PlayPanel {
        objectName: "playPanel"
        x: (screen.width - screen.panel_width) / 2
        y: 12
        width: screen.panel_width
        height: screen.panel_height
        title_text: "Quorvale"
        launch_busy: screen.mainWindow ? screen.mainWindow.launch_busy : false
        play_button_enabled: screen.play_button_enabled
        play_caption: screen.play_caption
        server_name: screen.mainWindow ? screen.mainWindow.game_version : ""
        server_address: screen.mainWindow ? screen.mainWindow.server_address : ""
        server_status_text: screen.mainWindow ? screen.mainWindow.server_status_text : ""
        server_online: screen.mainWindow ? screen.mainWindow.server_online : false
        server_signal: screen.mainWindow ? screen.mainWindow.server_signal : 0
        server_ping_ms: screen.mainWindow ? screen.mainWindow.server_ping_ms : -1
        onPlay_clicked: {
            if (screen.mainWindow)
                screen.mainWindow.play(screen.mainWindow.nickname)
        }
    }

    // Built anew, upright, each time a launch starts showing its progress.
    Loader {
        objectName: "spinnerSlot"
        x: (screen.width - 40) / 2
        y: 12 + screen.panel_height + 18
        width: 40
        height: 40
        active: screen.progress_visible
        sourceComponent: Component {
            HomeTimedImage {
                running: screen.progress_visible
            }
        }
    }

    LaunchStatusBar {
        objectName: "statusBar"
        x: 28
        y: screen.height - 104 - 10
        width: screen.width - 56
        height: 104
        stage_title: screen.mainWindow ? screen.mainWindow.stage_title : ""
        description_text: screen.description_text
        progress: screen.mainWindow ? screen.mainWindow.progress : 0
        progress_percent: screen.mainWindow ? screen.mainWindow.progress_percent : 0
        progress_determinate: screen.mainWindow ? screen.mainWindow.progress_determinate : false
        progress_detail: screen.mainWindow ? screen.mainWindow.progress_detail : ""
        logs_available: screen.logs_available
        onOpen_logs: {
            if (screen.mainWindow)
                screen.mainWindow.open_error_details()
        }
    }

    // 20 px inside the bar's right end, overlapping its top edge by 6 px; 78 wide at the
    // picture's proportions (506 × 547).
    Image {
        objectName: "homeCat"
        x: screen.width - 126
        y: screen.height - 114 - 78 * 547 / 506 + 6
        width: 78
        height: 78 * 547 / 506
        source: Images.cat
        fillMode: Image.PreserveAspectFit
        Accessible.role: Accessible.Graphic
    }
}
