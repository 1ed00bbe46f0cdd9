/*
 * Finds the colour space of the display a widget is shown on and converts images, or pixels tagged
 * with an ICC profile, into it. The window's surface format comes first, then the application's
 * default surface format, then sRGB. Both conversions give an empty transform or the unchanged
 * image when either space is invalid or the two already match.
 */
#include "platform/displaycolour.h"

#include <QSurfaceFormat>
#include <QWidget>
#include <QWindow>

QColorSpace displayColorSpace(const QWidget* widget) {
    if (widget) {
        if (const QWindow* window = widget->window()->windowHandle(); window && window->format().colorSpace().isValid())
            return window->format().colorSpace();
    }
    if (QSurfaceFormat::defaultFormat().colorSpace().isValid()) return QSurfaceFormat::defaultFormat().colorSpace();
    return QColorSpace(QColorSpace::SRgb);
}

QColorTransform displayTransform(const QByteArray& iccProfile, const QColorSpace& display) {
    // An empty profile is taken as sRGB.
    const QColorSpace source = iccProfile.isEmpty() ? QColorSpace(QColorSpace::SRgb) : QColorSpace::fromIccProfile(iccProfile);
    if (!source.isValid() || !display.isValid() || source == display) return {};
    return source.transformationToColorSpace(display);
}

QImage toDisplayColours(const QImage& image, const QColorSpace& display) {
    if (image.isNull() || !image.colorSpace().isValid() || !display.isValid() || image.colorSpace() == display)
        return image;
    return image.convertedToColorSpace(display);
}
