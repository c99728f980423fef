import QtQuick
import Quorvale.Ui

// The home screen's spinner: a 40 × 40 golden horseshoe turned about its centre by `spin_angle`,
// 4 degrees every 16 ms while `running` (a full turn in 1.44 s). It starts upright.
Item {
    id: rotor
    objectName: "spinner"

    property bool running: false
    property real spin_angle: 0

    width: 40
    height: 40
    transformOrigin: Item.Center
    rotation: spin_angle

    Image {
        objectName: "spinnerHorseshoe"
        x: 0
        y: 0
        width: 40
        height: 40
        source: Images.horseshoe
        fillMode: Image.PreserveAspectFit
        Accessible.role: Accessible.Graphic
    }

    Timer {
        objectName: "spinTimer"
        interval: 16
        repeat: true
        running: rotor.running
        onTriggered: rotor.spin_angle = ((rotor.spin_angle + 4) % 360 + 360) % 360
    }
}
