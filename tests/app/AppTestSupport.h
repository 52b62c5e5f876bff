#pragma once

#include <QString>

// The widget application of the desktop tests, made before any test runs, with the
// application's string table.
void ensureWidgetApplication();

// Folder of the gallery screenshots (made on first use).
QString galleryFolder();
