#pragma once

#include <QByteArray>
#include <QColorSpace>
#include <QColorTransform>
#include <QImage>

class QWidget;

// The colour space images are shown in, and conversions into it, so that a
// panorama or photo in Display P3 or Adobe RGB looks on screen as it should.

// The colour space of `widget`'s window surface when the platform tells it,
// else of the default surface format, else sRGB. Any thread when `widget` is null.
QColorSpace displayColorSpace(const QWidget* widget = nullptr);

// The transform from an ICC profile (empty: sRGB) to `display`, or an
// identity one (isIdentity()) when none is needed or when Qt cannot read the
// profile, in which case the values are shown as they are.
QColorTransform displayTransform(const QByteArray& iccProfile, const QColorSpace& display);

// `image` in `display`'s colour space; an image without a colour space is
// taken to be sRGB and comes back unchanged when the display is sRGB too.
QImage toDisplayColours(const QImage& image, const QColorSpace& display);
