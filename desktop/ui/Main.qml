import QtQuick
import QtQuick.Window
import Quorvale.Ui

// The launcher's only window: fixed 1180 × 750 (drawn uniformly smaller on a screen too small for
// it), frameless, with its own title bar. It shows exactly one of four screens, by priority
// (sign-in, error details, settings, home), and lays the update dialog over them. Each screen is a Loader whose `active` is its condition: built
// fresh when the condition turns true, dropped with its state when it turns false. Everything it
// shows comes from `mainWindow` (the C++ facade), and every action goes back to it.
Window {
    id: root

    required property QtObject mainWindow
    // The view's pointer tracker: the global position of the pointer event being delivered.
    property QtObject pointerTracker: null

    readonly property bool homeScreenVisible: !mainWindow.settings_open
                                              && !mainWindow.error_details_open
                                              && !mainWindow.auth_screen_open

    // The window's size as it is laid out. On a screen whose free area is smaller, the view sets
    // `fitScale` below 1 and everything is drawn uniformly smaller; nothing else changes.
    readonly property int designWidth: 1180
    readonly property int designHeight: 750
    property real fitScale: 1
    readonly property int fittedWidth: Math.floor(designWidth * fitScale)
    readonly property int fittedHeight: Math.floor(designHeight * fitScale)

    title: "Quorvale Launcher"
    width: fittedWidth
    height: fittedHeight
    minimumWidth: fittedWidth
    maximumWidth: fittedWidth
    minimumHeight: fittedHeight
    maximumHeight: fittedHeight
    flags: Qt.Window | Qt.FramelessWindowHint
    color: Colors.windowBackground
    visible: false

    // Everything the window shows, at its laid-out size, scaled by `fitScale`.
    Item {
        id: frame
        objectName: "windowFrame"
        width: root.designWidth
        height: root.designHeight
        scale: root.fitScale
        transformOrigin: Item.TopLeft

        Image {
            objectName: "background"
            anchors.fill: parent
            source: Images.background
            fillMode: Image.PreserveAspectCrop
            smooth: false
            Accessible.role: Accessible.Graphic
        }

        Rectangle {
            anchors.fill: parent
            color: Colors.backgroundTint
        }

        TitleBar {
            x: 0
            y: 0
            width: frame.width
            height: 60
            nickname: root.mainWindow.nickname
            signedIn: root.mainWindow.signed_in
            signInScreenOpen: root.mainWindow.auth_screen_open
            accountCardEnabled: !root.mainWindow.launch_busy && !root.mainWindow.update_dialog_open
            settingsEnabled: !root.mainWindow.launch_busy && !root.mainWindow.auth_screen_open
                             && !root.mainWindow.update_dialog_open
            pointerTracker: root.pointerTracker

            onAccountActivated: root.mainWindow.auth_screen_open = true
            onSettingsActivated: root.mainWindow.open_settings()
            // A window the toolkit still takes for minimised is on screen when its button is
            // clicked (restored behind the toolkit's back): it is set back first, so the click
            // minimises it every time.
            onMinimiseClicked: {
                if (root.visibility === Window.Minimized)
                    root.showNormal()
                root.showMinimized()
            }
            onCloseClicked: root.close()
            onDragMoved: (dx, dy) => root.mainWindow.move_window(dx, dy)
            onSystemMoveRequested: root.startSystemMove()
        }

        // The screen area: below the title bar, the rest of the window.
        Item {
            id: contentArea
            objectName: "contentArea"
            x: 0
            y: 60
            width: frame.width
            height: frame.height - 60

            Loader {
                objectName: "homeSlot"
                anchors.fill: parent
                active: root.homeScreenVisible
                sourceComponent: Component {
                    HomeScreen {
                        mainWindow: root.mainWindow
                    }
                }
            }

            Loader {
                objectName: "settingsSlot"
                anchors.fill: parent
                active: root.mainWindow.settings_open && !root.mainWindow.error_details_open
                        && !root.mainWindow.auth_screen_open
                sourceComponent: Component {
                    SettingsScreen {
                        mainWindow: root.mainWindow
                    }
                }
            }

            Loader {
                objectName: "errorDetailsSlot"
                anchors.fill: parent
                active: root.mainWindow.error_details_open && !root.mainWindow.auth_screen_open
                sourceComponent: Component {
                    ErrorDetailsScreen {
                        mainWindow: root.mainWindow
                    }
                }
            }

            Loader {
                objectName: "authSlot"
                anchors.fill: parent
                active: root.mainWindow.auth_screen_open
                sourceComponent: Component {
                    AuthScreen {
                        mainWindow: root.mainWindow
                    }
                }
            }
        }

        // Over everything, whatever screen is shown.
        Loader {
            objectName: "updateDialogSlot"
            anchors.fill: parent
            active: root.mainWindow.update_dialog_open
            sourceComponent: Component {
                UpdateDialog {
                    mainWindow: root.mainWindow
                }
            }
        }
    }
}
