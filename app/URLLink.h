#pragma once

#include <QString>
#include <QUrl>

// A title and an address, shown as a link in the message sheet.
struct URLLink
{
    QString title;
    QUrl url;
};
