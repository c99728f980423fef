import QtQuick
import QtQuick.Controls.Basic
import Quorvale.Ui

// The framed, scrollable, read-only log text of the error details screen. The text wraps at the
// view's width (long tokens such as paths are broken too, so nothing is hidden past the right
// edge); the view never scrolls sideways; bars appear only when the text does not fit. Escape
// pressed in the text raises `closeRequested`. Typing, pasting, cutting, deleting or an
// accessibility set-value never change the text: it always follows `text`.
Rectangle {
    id: frame
    objectName: "logFrame"

    property string text: ""
    signal closeRequested()

    // Offered to the copy button.
    function selectAllAndCopy() {
        logView.selectAll()
        logView.copy()
    }
    readonly property alias view: logView
    readonly property alias scrollView: scroller

    color: "#020c16"
    border.width: 1
    border.color: "#4e6c7e"
    radius: 0

    ScrollView {
        id: scroller
        objectName: "logScrollView"
        x: 10
        y: 10
        width: Math.max(0, frame.width - 20)
        height: Math.max(0, frame.height - 20)
        clip: true
        contentWidth: width
        contentHeight: Math.max(height, logView.implicitHeight)
        ScrollBar.horizontal: ScrollBar {
            objectName: "logHorizontalBar"
            policy: ScrollBar.AlwaysOff
        }
        ScrollBar.vertical: ScrollBar {
            objectName: "logVerticalBar"
            parent: scroller
            x: scroller.width - width
            y: 0
            height: scroller.height
            policy: ScrollBar.AsNeeded
            // Shown only while the text is taller than the view.
            visible: size < 1.0
        }

        TextEdit {
            id: logView
            objectName: "logView"
            x: 0
            y: 0
            width: scroller.width
            height: Math.max(scroller.height, implicitHeight)
            text: frame.text
            readOnly: true
            selectByMouse: true
            persistentSelection: false
            activeFocusOnTab: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            cursorVisible: false
            font.family: Fonts.mono
            font.pixelSize: 13
            color: "#e9e3cf"

            Accessible.role: Accessible.EditableText
            Accessible.name: "Подробности ошибки и логи"
            Accessible.readOnly: true

            // An accessibility set-value can change a read-only text; the log text is put back.
            onTextChanged: {
                if (text !== frame.text)
                    text = Qt.binding(() => frame.text)
            }

            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Escape) {
                    event.accepted = true
                    frame.closeRequested()
                } else {
                    event.accepted = false
                }
            }
        }
    }
}
