import QtQuick
import Quorvale.Ui

// The memory slider of the settings panel: where the chosen memory lies between 1024 MB and the
// largest allowed value. It never changes its value itself: the pointer and Home/End raise
// `moved` with an unrounded amount, the arrow keys raise `step`, and the shell's answer comes
// back through the panel's `memory_mib`.
//
// Its value, maximum and enabled state are read from the panel it sits in. They are read-only
// here, so that nothing but the panel (an accessibility tool's set-value included) moves the
// handle.
Item {
    id: slider
    objectName: "MemorySlider"

    property Item host: null

    readonly property int value: host ? host.memory_mib : 0
    readonly property int maximum: host ? host.memory_max_mib : 0

    // Where `value` lies between 1024 and `maximum`, 0 to 1; values outside are drawn at the ends.
    readonly property real fill_ratio: maximum <= 1024
                                       ? 0
                                       : Math.min(1, Math.max(0, (value - 1024) / (maximum - 1024)))

    signal moved(real value)
    signal step(int direction)

    // The memory amount under a pointer at `px`: the handle's centre follows the pointer.
    function pointer_value(px) {
        const t = Math.min(1, Math.max(0, (px - 11) / Math.max(slider.width - 22, 1)))
        return 1024 + (slider.maximum - 1024) * t
    }

    enabled: host ? host.memory_limits_known : false
    activeFocusOnTab: true

    Accessible.role: Accessible.Slider
    Accessible.name: "Память Minecraft"
    // The toolkit offers increase and decrease on a slider; they do nothing here.
    Accessible.onIncreaseAction: {}
    Accessible.onDecreaseAction: {}

    Keys.onPressed: (event) => {
        switch (event.key) {
        case Qt.Key_Left:
        case Qt.Key_Down:
            event.accepted = true
            slider.step(-1)
            break
        case Qt.Key_Right:
        case Qt.Key_Up:
            event.accepted = true
            slider.step(1)
            break
        case Qt.Key_Home:
            event.accepted = true
            slider.moved(1024.0)
            break
        case Qt.Key_End:
            event.accepted = true
            slider.moved(slider.maximum)
            break
        default:
            event.accepted = false
        }
    }

    Rectangle {
        objectName: "slider_track"
        x: 0
        y: (slider.height - 12) / 2
        width: slider.width
        height: 12
        color: Colors.sliderTrack
        border.width: 1
        border.color: Colors.sliderTrackBorder
        radius: 0

        Rectangle {
            objectName: "slider_fill"
            x: 1
            y: 1
            width: slider.fill_ratio * (slider.width - 2)
            height: 10
            color: Colors.sliderFill
        }
    }

    Rectangle {
        objectName: "slider_handle"
        x: slider.fill_ratio * (slider.width - 22)
        y: (slider.height - 30) / 2
        width: 22
        height: 30
        color: pointerArea.pressed ? Colors.sliderHandlePressed : Colors.sliderHandle
        border.width: 2
        border.color: slider.activeFocus ? Colors.sliderHandleFocusBorder
                                         : Colors.sliderHandleBorder
        radius: 2
    }

    MouseArea {
        id: pointerArea
        objectName: "slider_pointer_area"
        anchors.fill: parent
        cursorShape: Qt.SizeHorCursor
        onPressed: slider.forceActiveFocus(Qt.MouseFocusReason)
        // Without hover tracking, moves arrive only while the pointer holds the slider down.
        onPositionChanged: (mouse) => slider.moved(slider.pointer_value(mouse.x))
        onReleased: (mouse) => {
            if (mouse.x >= 0 && mouse.x < width && mouse.y >= 0 && mouse.y < height)
                slider.moved(slider.pointer_value(mouse.x))
        }
    }
}
