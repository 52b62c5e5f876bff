#pragma once

#include <QString>
#include <QTextDocumentFragment>
#include <QUrl>

// Attributed text helpers: text fragments that carry character formats, as the alert panel
// shows them.
class AttributedStringExtensions
{
public:
    // The whole text as a link to the address, blue (0000FF) and singly underlined.
    static QTextDocumentFragment hyperlinkFromString(const QString &text, const QUrl &url);
};
