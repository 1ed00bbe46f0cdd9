#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;
class QStyle;

// The dark look of the whole app: Fusion underneath, the slider and scroll
// bar looks on top, a dark palette whose colours match them, and a small
// style sheet for buttons and menus (none for sliders or scroll bars, which
// would bypass their drawing).
namespace theme {

QColor windowColor();      // window background
QColor panelColor();       // side panels, photo strip
QColor titleBarColor();    // the top strip
QColor separatorColor();   // hairlines between areas
QColor textColor();
QColor secondaryTextColor();
QColor accentColor();      // the slider's blue

QStyle* makeStyle();       // Fusion wrapped in MyScroller and MySliderCell
QPalette palette();
QString styleSheet();

// Installs style, palette and style sheet on the application.
void apply(QApplication& app);

}  // namespace theme
