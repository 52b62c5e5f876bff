#pragma once

#include <QByteArray>
#include <QString>

// Text that another user chose (a file name, a mount point), made safe to show in one line of a
// list, a log or a terminal.
class EscapedText
{
public:
    // The text with every control character, format character (U+200B, U+202E, U+FEFF, tags),
    // line or paragraph separator, code point that XML 1.0 does not allow (U+FFFE, U+FFFF, a
    // lone surrogate) and the backslash itself written as an escape ("\n", "\r", "\t", "\x1b",
    // "\u202e", "\U000e0041", "\\"), so a name cannot add lines to a list or a log, steer the
    // terminal, reorder or hide what is shown, or spoil a document, and two names never read the
    // same. Other text is unchanged.
    static QString of(const QString &text);
    // A name as the kernel gives it, bytes and not always UTF-8: its UTF-8 runs escaped as of()
    // escapes them, every other byte written "\xNN", so two names never read the same.
    static QString ofBytes(const QByteArray &bytes);
};
