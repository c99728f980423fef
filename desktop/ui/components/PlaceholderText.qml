import QtQuick
import Quorvale.Ui

// A line of plain text for the placeholder screens, exposed to accessibility with what it shows.
Text {
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font.family: Fonts.ui
    font.pixelSize: 16
    color: Colors.text
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
