import QtQuick
import Quorvale.Ui

// The error details screen: one panel, centred in the window's width (1020 wide, overhanging both
// edges of a narrower window alike) and 24 from the top and bottom of the screen area. It shows
// the window's failure and log texts and forwards the panel's actions; it writes no window
// property.
Item {
    id: screen
    objectName: "ErrorDetailsScreen"

    property QtObject mainWindow: null

    ErrorDetailsPanel {
        id: panel
        x: (screen.width - 1020) * 0.5
        y: 24
        width: 1020
        height: screen.height - 48
        failure_reason: screen.mainWindow ? screen.mainWindow.failure_reason : ""
        log_text: screen.mainWindow ? screen.mainWindow.log_text : ""
        logs_loading: screen.mainWindow ? screen.mainWindow.logs_loading : false
        log_file_path: screen.mainWindow ? screen.mainWindow.log_file_path : ""

        onClose_error_details: if (screen.mainWindow) screen.mainWindow.close_error_details()
        onOpen_logs_folder: if (screen.mainWindow) screen.mainWindow.open_logs_folder()
        onRefresh_logs: if (screen.mainWindow) screen.mainWindow.refresh_logs()
    }
}
