pragma Singleton
import QtQuick

// The window's pictures, compiled into the module (list in images/images.cmake).
QtObject {
    readonly property url background: Qt.resolvedUrl("images/background.png")
    readonly property url avatar: Qt.resolvedUrl("images/avatar.png")
    readonly property url gear: Qt.resolvedUrl("images/gear.png")
    readonly property url panelFrame: Qt.resolvedUrl("images/panel_frame.png")
    readonly property url emblem: Qt.resolvedUrl("images/emblem.png")
    readonly property url grassBlock: Qt.resolvedUrl("images/grass_block.png")
    readonly property url satchel: Qt.resolvedUrl("images/satchel.png")
    readonly property url cat: Qt.resolvedUrl("images/cat.png")
    readonly property url horseshoe: Qt.resolvedUrl("images/horseshoe.png")
    readonly property url signal3: Qt.resolvedUrl("images/signal_3.png")
    readonly property url signal2: Qt.resolvedUrl("images/signal_2.svg")
    readonly property url signal1: Qt.resolvedUrl("images/signal_1.svg")
    readonly property url signalNone: Qt.resolvedUrl("images/signal_none.svg")
    readonly property url playTexture: Qt.resolvedUrl("images/play_texture.png")
    readonly property url signInFrame: Qt.resolvedUrl("images/signin_frame.svg")
    readonly property url telegram: Qt.resolvedUrl("images/telegram.svg")
    readonly property url discord: Qt.resolvedUrl("images/discord.svg")
}
