#pragma once

#include "stitch/framing.h"

#include <QMetaType>

// A Framing travels in notifications as a QVariant.
Q_DECLARE_METATYPE(Framing)
