pragma Singleton
import QtQuick

// Every colour of the window, in one place. Colours that are not opaque are written #AARRGGBB
// (QML's order), the alpha first.
QtObject {
    // The window.
    readonly property color windowBackground: "#071524"
    readonly property color backgroundTint: "#66020a12"

    // Title bar.
    readonly property color titleBar: "#ee061421"
    readonly property color titleBarBorder: "#29495a"
    readonly property color titleButtonHover: "#173248"
    readonly property color titleButtonPressed: "#244156"
    readonly property color titleGlyph: "#e9e3cf"
    readonly property color closeHover: "#51291f"
    readonly property color closePressed: "#713528"
    readonly property color closeGlyph: "#efb39b"
    readonly property color focusBorder: "#97d13e"

    // Account card.
    readonly property color cardHover: "#122a3d"
    readonly property color cardOpen: "#183044"
    readonly property color cardOpenBorder: "#b57a3a"
    readonly property color cardTitle: "#e9e3cf"
    readonly property color cardSubtitle: "#a9b3b8"

    // Texts and surfaces of the placeholder screens.
    readonly property color text: "#e9e3cf"
    readonly property color mutedText: "#a9b3b8"
    readonly property color accentText: "#97d13e"
    readonly property color errorText: "#ef9d84"
    readonly property color panel: "#071524"
    readonly property color panelBorder: "#b57a3a"
    readonly property color dialogBackdrop: "#b8000000"
    readonly property color buttonFace: "#071326"
    readonly property color buttonHover: "#0b2035"
    readonly property color buttonPressed: "#05101e"
    readonly property color buttonBorder: "#4e6c7e"
    readonly property color progressTrack: "#102436"
    readonly property color progressFill: "#97d13e"

    // The action button, in its three looks (navy, green, green textured) and its parts.
    readonly property color actionCaption: "#fff9e9"
    readonly property color navyFace: "#071326"
    readonly property color navyHover: "#0b2035"
    readonly property color navyPressed: "#05101e"
    readonly property color navyBorder: "#4e6c7e"
    readonly property color navyInset: "#315873"
    readonly property color greenFace: "#74ae2a"
    readonly property color greenHover: "#97d13e"
    readonly property color greenPressed: "#4d7d1d"
    readonly property color greenBorder: "#b57a3a"
    readonly property color greenInset: "#b9dc62"
    readonly property color texturedFace: "#00000000"
    readonly property color texturedHover: "#1fffffff"
    readonly property color texturedPressed: "#6606111e"
    readonly property color buttonPartDisabled: "#80140a03"
    readonly property color buttonPartPressed: "#66140a03"
    readonly property color buttonPartHover: "#18ffffff"
    readonly property color buttonPartNormal: "#33120a03"
    readonly property color buttonPartStroke: "#382514"

    // The home screen: the panel title, the information tiles, the status bar.
    readonly property color homeTitle: "#e9e3cf"
    readonly property color tileFace: "#e8071524"
    readonly property color tileBorder: "#b57a3a"
    readonly property color tileLabel: "#a9b3b8"
    readonly property color tileLabelAccent: "#97d13e"
    readonly property color tileValue: "#e9e3cf"
    readonly property color suffixDefault: "#e9e3cf"
    readonly property color signalGood: "#97d13e"
    readonly property color signalFair: "#e8bf50"
    readonly property color signalPoor: "#ef9278"
    readonly property color signalNone: "#a9b3b8"
    readonly property color statusBar: "#f2061727"
    readonly property color statusBarBorder: "#31546a"
    readonly property color stageTitle: "#e9e3cf"
    readonly property color stageDetail: "#a9b3b8"
    readonly property color stageDescription: "#e9e3cf"
    readonly property color progressTrackFace: "#020a12"
    readonly property color progressTrackBorder: "#29485b"
    readonly property color progressBarFill: "#74ae2a"
    readonly property color progressBarHighlight: "#97d13e"
    readonly property color percentage: "#e9e3cf"

    // The sign-in screen and its pages.
    readonly property color signInDivider: "#314250"
    readonly property color heading: "#e9e3cf"
    readonly property color methodCardFace: "#10283b"
    readonly property color methodCardHover: "#183448"
    readonly property color methodCardPressed: "#0a1c2a"
    readonly property color methodCardBorder: "#405464"
    readonly property color methodCardHoverBorder: "#b57a3a"
    readonly property color methodCardInner: "#263e4f"
    readonly property color codeBox: "#06121f"
    readonly property color codeBoxBorder: "#405464"
    readonly property color codeBoxActiveBorder: "#b57a3a"
    readonly property color codeBoxErrorBorder: "#a65c45"

    // The settings screen: its card, the memory section, the slider and its buttons.
    readonly property color settingsCard: "#f5081827"
    readonly property color settingsCardBorder: "#b57a3a"
    readonly property color settingsText: "#e9e3cf"
    readonly property color settingsMuted: "#a9b3b8"
    readonly property color settingsAccent: "#97d13e"
    readonly property color settingsError: "#ef9d84"
    readonly property color settingsTopRule: "#765333"
    readonly property color settingsFolderRule: "#294251"
    readonly property color memoryInputFill: "#030e18"
    readonly property color memoryInputBorder: "#4e6c7e"
    readonly property color memoryInputFocusBorder: "#97d13e"
    readonly property color memoryInputErrorBorder: "#bd6048"
    readonly property color sliderTrack: "#030e18"
    readonly property color sliderTrackBorder: "#4e6c7e"
    readonly property color sliderFill: "#74ae2a"
    readonly property color sliderHandle: "#8fb64e"
    readonly property color sliderHandlePressed: "#97d13e"
    readonly property color sliderHandleBorder: "#b57a3a"
    readonly property color sliderHandleFocusBorder: "#e9e3cf"
    readonly property color settingsButtonFace: "#081a29"
    readonly property color settingsButtonHover: "#183044"
    readonly property color settingsButtonBorder: "#4e6c7e"
    readonly property color settingsPrimaryFace: "#537f25"
    readonly property color settingsPrimaryHover: "#729c32"
    readonly property color settingsPrimaryBorder: "#b57a3a"
    readonly property color settingsButtonPressed: "#183521"
    readonly property color settingsButtonFocusBorder: "#97d13e"
    readonly property color settingsButtonCaption: "#e9e3cf"

    // The style record: the toolkit's default palette, which gives the text inputs their text
    // and selection colours. Dark when the system palette's window colour is dark.
    readonly property SystemPalette systemPalette: SystemPalette {
        colorGroup: SystemPalette.Active
    }
    readonly property bool dark: systemPalette.window.hslLightness < 0.5
    readonly property color foreground: dark ? "#ffffff" : "#e6000000"
    readonly property color background: dark ? "#000000" : "#ffffff"
    readonly property color accent: "#0078d4"
    readonly property color accentForeground: "#ffffff"
}
