#pragma once

#include <QStringList>

// Lower-case file-name extensions (without the dot) of the photo formats that
// both the thumbnail reader (Qt) and the stitcher's reader (OpenCV) decode.
// Open panels and the import filters use this one list.
QStringList imageFileTypes();

// The open panel's name filter for those types, e.g. "Images (*.jpg *.jpeg ...)".
QString imageFileFilter();

// True when the lower-cased path ends with one of the types (a plain suffix test).
bool hasImageFileType(const QString& path);
