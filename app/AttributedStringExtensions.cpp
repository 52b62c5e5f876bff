/*
 * Builds a formatted fragment: the text is written with a link character format into a scratch
 * document, and the whole document is returned as the selection.
 */
#include "app/AttributedStringExtensions.h"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

QTextDocumentFragment AttributedStringExtensions::hyperlinkFromString(const QString &text,
                                                                      const QUrl &url)
{
    QTextCharFormat link;
    link.setAnchor(true);
    // The anchor target holds the address in fully percent-encoded form.
    link.setAnchorHref(url.toString(QUrl::FullyEncoded));
    link.setForeground(QColor(0, 0, 255));
    link.setFontUnderline(true);
    link.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    QTextDocument document;
    QTextCursor cursor(&document);
    cursor.insertText(text, link);
    // Selecting the whole document captures every character together with its link format in the
    // returned fragment.
    cursor.select(QTextCursor::Document);
    return cursor.selection();
}
