#pragma once

// Marks an English text for the app's translation files (context "Seamline")
// in code that does not know Qt: lupdate finds QT_TRANSLATE_NOOP by its name,
// and this definition is the same as Qt's, so the two may meet.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif
