#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// The app's images, drawn with QPainter on first use and looked up by their
// resource names, so no image files ship with the app; the app icon alone is
// drawn as SVG for the desktop and embedded at its PNG sizes. Every image is drawn
// at twice its logical size (device pixel ratio 2).
namespace artwork {

inline constexpr const char* kDropHint = "dropImg.png";           // drop-hint button
inline constexpr const char* kDropHintPressed = "dropImg-s.png";  // its pressed look
inline constexpr const char* kZoomActualSize = "bt-100%@2x.png";  // zoom toggle: next click shows 100 %
inline constexpr const char* kZoomToFit = "bt-ajust@2x.png";      // zoom toggle: next click fits

// The image of that name; a null pixmap for a name the app does not know.
QPixmap imageNamed(const QString& name);

// The window icon: the desktop's icon at the sizes installed with it.
inline constexpr int kApplicationIconSizes[] = {48, 128, 256};
QIcon applicationIcon();

}  // namespace artwork
