/*
 * Defines the dark theme: fixed named colours, a chain of proxy styles, a palette built from those
 * colours, and a style sheet. apply() installs all three on the application. The accent colour
 * comes from the slider style, so slider fills, highlights and links share it.
 */
#include "shell/theme.h"

#include "shell/myscroller.h"
#include "shell/myslidercell.h"

#include <QApplication>
#include <QStyleFactory>

namespace theme {

QColor windowColor() { return QColor(30, 30, 30); }
QColor panelColor() { return QColor(44, 44, 44); }
QColor titleBarColor() { return QColor(40, 40, 40); }
QColor separatorColor() { return QColor(18, 18, 18); }
QColor textColor() { return QColor(224, 224, 224); }
QColor secondaryTextColor() { return QColor(150, 150, 150); }
// Follows MySliderCell's fill colour, so changing the slider colour also changes Highlight and
// Link.
QColor accentColor() { return MySliderCell::filledColor(); }

QStyle* makeStyle() {
    // MySliderCell is outermost and MyScroller wraps Fusion. Each layer handles its own control
    // and passes the rest inward. QProxyStyle takes ownership of its base style.
    return new MySliderCell(new MyScroller(QStyleFactory::create(QStringLiteral("Fusion"))));
}

QPalette palette() {
    QPalette p;
    const QColor button(58, 58, 58);
    // Active and Inactive get identical colours, so a window looks the same with or without focus.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, windowColor());
        p.setColor(group, QPalette::WindowText, textColor());
        p.setColor(group, QPalette::Base, QColor(24, 24, 24));
        p.setColor(group, QPalette::AlternateBase, panelColor());
        p.setColor(group, QPalette::Text, textColor());
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::ButtonText, textColor());
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::Light, QColor(80, 80, 80));
        p.setColor(group, QPalette::Midlight, QColor(66, 66, 66));
        p.setColor(group, QPalette::Mid, QColor(44, 44, 44));
        p.setColor(group, QPalette::Dark, QColor(24, 24, 24));
        p.setColor(group, QPalette::Shadow, Qt::black);
        p.setColor(group, QPalette::Highlight, accentColor());
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Link, accentColor());
        p.setColor(group, QPalette::ToolTipBase, QColor(52, 52, 52));
        p.setColor(group, QPalette::ToolTipText, textColor());
        p.setColor(group, QPalette::PlaceholderText, secondaryTextColor());
    }
    // The Disabled group overrides only the roles below. Other disabled roles keep whatever the
    // default-constructed palette holds.
    const QColor disabledText(110, 110, 110);
    p.setColor(QPalette::Disabled, QPalette::Window, windowColor());
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(46, 46, 46));
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    // A disabled selection turns grey instead of showing the accent.
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(70, 70, 70));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, disabledText);
    return p;
}

// The sheet repeats colours as rgb literals, such as 224 text, 58 button and 18 separator, so a
// change to the functions above needs a matching change here. Focus rules widen the border by 1
// pixel and cut padding by 1 (1 + 4 becomes 2 + 3), so the content does not shift. Selectors with
// # match widgets by objectName.
QString styleSheet() {
    return QStringLiteral(R"(
QPushButton {
    background: rgb(58, 58, 58); color: rgb(224, 224, 224);
    border: 1px solid rgb(18, 18, 18); border-radius: 4px; padding: 4px 14px;
}
QPushButton:hover { background: rgb(68, 68, 68); }
QPushButton:focus { border: 2px solid rgb(20, 163, 240); padding: 3px 13px; }
QPushButton:pressed, QPushButton:checked { background: rgb(20, 163, 240); color: white; }
QPushButton:disabled { background: rgb(46, 46, 46); color: rgb(110, 110, 110); }
QPushButton[flat="true"], QToolButton { background: transparent; border: none; padding: 0; }
QToolButton:hover { background: rgb(58, 58, 58); border-radius: 4px; }
QPushButton[flat="true"]:focus, QToolButton:focus { border: 2px solid rgb(20, 163, 240); border-radius: 6px; }
QMenuBar { background: transparent; color: rgb(224, 224, 224); }
QMenuBar::item { background: transparent; padding: 4px 10px; }
QMenuBar::item:selected { background: rgb(20, 163, 240); color: white; border-radius: 3px; }
QMenu { background: rgb(44, 44, 44); color: rgb(224, 224, 224); border: 1px solid rgb(18, 18, 18); padding: 4px 0; }
QMenu::item { padding: 4px 24px 4px 20px; }
QMenu::item:selected { background: rgb(20, 163, 240); color: white; }
QMenu::item:disabled { color: rgb(110, 110, 110); }
QMenu::separator { height: 1px; background: rgb(66, 66, 66); margin: 4px 8px; }
QToolTip { background: rgb(52, 52, 52); color: rgb(224, 224, 224); border: 1px solid rgb(18, 18, 18); }
QLabel#titleBarLabel { color: rgb(200, 200, 200); font-weight: 600; }
QPushButton#primaryButton { background: rgb(20, 163, 240); color: white; border-color: rgb(10, 110, 170); }
QPushButton#primaryButton:hover { background: rgb(48, 177, 245); }
QPushButton#primaryButton:pressed { background: rgb(14, 130, 195); }
QPushButton#primaryButton:focus { border: 2px solid white; padding: 3px 13px; }
QPushButton#primaryButton:disabled { background: rgb(46, 46, 46); color: rgb(110, 110, 110); border-color: rgb(18, 18, 18); }
QLabel#statusLabel, QLabel#scaleLabel { color: rgb(150, 150, 150); }
QLabel#panelHeading { color: rgb(150, 150, 150); font-weight: 600; }
QToolButton:checked { background: rgb(24, 88, 128); color: white; border-radius: 4px; }
QTabBar#panelTabs::tab { background: transparent; color: rgb(150, 150, 150); font-weight: 600;
    padding: 6px 10px; border: none; border-bottom: 2px solid transparent; }
QTabBar#panelTabs::tab:selected { color: rgb(224, 224, 224); border-bottom: 2px solid rgb(20, 163, 240); }
QTabBar#panelTabs::tab:focus { color: white; }
QLabel#framingNote { color: rgb(217, 165, 58); }
QToolButton#framingTool { background: rgb(50, 50, 50); border: 1px solid rgb(24, 24, 24); border-radius: 4px; padding: 4px; }
QToolButton#framingTool:hover { background: rgb(62, 62, 62); }
QToolButton#framingTool:checked { background: rgb(20, 163, 240); color: white; }
QToolButton#framingTool:disabled { color: rgb(90, 90, 90); }
)");
}

void apply(QApplication& app) {
    // The palette is installed after the style, so it is the last palette set. The style sheet is
    // applied last and overrides both for the widgets it matches.
    QApplication::setStyle(makeStyle());
    QApplication::setPalette(palette());
    app.setStyleSheet(styleSheet());
}

}  // namespace theme
