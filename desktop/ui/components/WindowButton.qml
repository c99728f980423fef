import QtQuick
import Quorvale.Ui

// A minimise or close button of the title bar: a glyph that reacts to a completed click (press
// and release inside the button).
Item {
    id: button

    property string glyph: ""
    property int glyphSize: 22
    property color glyphColor: Colors.titleGlyph
    property color hoverColor: Colors.titleButtonHover
    property color pressedColor: Colors.titleButtonPressed

    signal clicked()

    width: 54
    height: 60

    Rectangle {
        objectName: button.objectName + "Face"
        anchors.fill: parent
        color: pointer.pressed ? button.pressedColor
                               : pointer.containsMouse ? button.hoverColor : "transparent"
    }

    Text {
        anchors.centerIn: parent
        text: button.glyph
        font.family: Fonts.ui
        font.pixelSize: button.glyphSize
        font.weight: Font.Normal
        color: button.glyphColor
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
