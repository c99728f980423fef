pragma Singleton
import QtQuick

// The font families the window asks for. They are not bundled: where they are missing the
// system's font configuration picks its substitute (DejaVu on Debian).
QtObject {
    readonly property string ui: "Segoe UI"
    readonly property string display: "Trebuchet MS"
    readonly property string mono: "Consolas"
    readonly property int defaultSize: 15
}
