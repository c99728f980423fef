import QtQuick

// The update dialog's download progress, in the panel's column while a download runs: a 12 px
// track 30 in from both sides of the dialog and, 2 px inside it, a green fill of
// (dialog width − 64) × `update_progress`. A fraction that is negative or not a number leaves the
// track empty; nothing caps it above (the controller keeps it within 0 to 1). It takes no input
// and exposes nothing to accessibility.
Item {
    id: bar
    objectName: "UpdateProgressBar"

    property real dialog_width: 660
    property real update_progress: 0
    readonly property real update_progress_fill_width: {
        const width = (dialog_width - 30 - 30 - 4) * update_progress
        return width > 0 ? width : 0
    }

    width: dialog_width
    height: 12

    Rectangle {
        objectName: "updateProgressTrack"
        x: 30
        y: 0
        width: bar.dialog_width - 60
        height: 12
        color: "#122a3d"
        border.width: 1
        border.color: "#4e6c7e"
        radius: 0

        Rectangle {
            objectName: "updateProgressFill"
            x: 2
            y: 2
            width: bar.update_progress_fill_width
            height: 8
            color: "#97d13e"
            radius: 0
        }
    }
}
