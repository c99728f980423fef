import QtQuick
import Quorvale.Ui

// The window's own title bar: the account card, a drag area that moves the window, the settings
// button, and the minimise and close buttons. It reports actions; the window acts on them.
Item {
    id: bar
    objectName: "titleBar"

    property string nickname: ""
    property bool signedIn: false
    property bool signInScreenOpen: false
    property bool accountCardEnabled: true
    property bool settingsEnabled: true
    // Gives the global position of the pointer event being delivered (the view's pointer
    // tracker); without one the area's own mapping is used.
    property QtObject pointerTracker: null
    // Where a client cannot place its own window (Wayland), a press asks the system to move it.
    property bool systemMove: Qt.platform.pluginName === "wayland"

    signal accountActivated()
    signal settingsActivated()
    signal minimiseClicked()
    signal closeClicked()
    signal dragMoved(real dx, real dy)
    signal systemMoveRequested()

    height: 60

    Rectangle {
        objectName: "titleBarPanel"
        anchors.fill: parent
        color: Colors.titleBar
        border.width: 1
        border.color: Colors.titleBarBorder

        // Leaves out the account card, the gap right of it (x 314 to 374) and the three buttons,
        // so pressing those never starts a drag.
        MouseArea {
            id: dragArea
            objectName: "dragArea"
            x: 374
            y: 0
            width: bar.width - 374 - 162
            height: 60
            cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor

            property point lastGlobal

            function globalPoint(mouse) {
                return bar.pointerTracker ? bar.pointerTracker.globalPosition()
                                          : dragArea.mapToGlobal(mouse.x, mouse.y)
            }

            onPressed: (mouse) => {
                if (bar.systemMove) {
                    bar.systemMoveRequested()
                    return
                }
                lastGlobal = globalPoint(mouse)
            }
            // Offsets between global pointer positions: the window moving under the pointer
            // (and a window manager that places it late) does not distort them.
            onPositionChanged: (mouse) => {
                if (bar.systemMove || !pressed)
                    return
                const point = globalPoint(mouse)
                const dx = point.x - lastGlobal.x
                const dy = point.y - lastGlobal.y
                lastGlobal = point
                if (dx !== 0 || dy !== 0)
                    bar.dragMoved(dx, dy)
            }
        }

        AccountCard {
            x: 10
            y: 5
            enabled: bar.accountCardEnabled
            signedIn: bar.signedIn
            nickname: bar.nickname
            signInScreenOpen: bar.signInScreenOpen
            onActivated: bar.accountActivated()
        }

        SettingsButton {
            x: bar.width - 158
            y: 10
            enabled: bar.settingsEnabled
            onActivated: bar.settingsActivated()
        }

        WindowButton {
            objectName: "minimiseButton"
            x: bar.width - 108
            y: 0
            glyph: "─"
            glyphSize: 22
            glyphColor: Colors.titleGlyph
            hoverColor: Colors.titleButtonHover
            pressedColor: Colors.titleButtonPressed
            onClicked: bar.minimiseClicked()
        }

        WindowButton {
            objectName: "closeButton"
            x: bar.width - 54
            y: 0
            glyph: "×"
            glyphSize: 28
            glyphColor: Colors.closeGlyph
            hoverColor: Colors.closeHover
            pressedColor: Colors.closePressed
            onClicked: bar.closeClicked()
        }
    }
}
