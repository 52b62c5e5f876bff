#pragma once

#include <QIcon>
#include <QImage>

// The application's icon, drawn here rather than shipped: a shield on a rounded tile in the
// application's main colour. It serves the window icon (the dock tile), the alert panel and the
// Touch Bar logo.
class AppIcon
{
public:
    static QImage image(int size);
    static QIcon icon();
};
