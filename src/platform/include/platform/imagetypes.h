#pragma once

#include <QStringList>

// Lower-case file-name extensions (without the dot) of the photo formats the
// stitcher's reader decodes (the engine's table, kPhotoFileExtensions); the
// thumbnail reader takes what Qt cannot read from the engine. Open panels and
// the import filters use this one list.
QStringList imageFileTypes();

// The open panel's name filter for those types, e.g. "Images (*.jpg *.jpeg ...)".
QString imageFileFilter();

// True when the lower-cased path ends with one of the types (a plain suffix test).
bool hasImageFileType(const QString& path);
