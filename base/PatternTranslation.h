#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// An ICU pattern (matched without regard to case) as vectorscan expressions.
//
// `folded` is a prefilter: on the UTF-8 of the case-folded text (full folding) it matches
// wherever the ICU pattern matches the text, and maybe elsewhere. It keeps the pattern's
// literals (folded) and structure; each construct that consumes one character becomes "one to
// three code points" (a character folds to at most three), assertions and anchors match
// anywhere, back-references match any run. It is compiled with HS_FLAG_PREFILTER | HS_FLAG_UTF8
// | HS_FLAG_CASELESS | HS_FLAG_DOTALL, so on pure ASCII text the raw bytes serve as the folded
// text.
//
// `latin1` is a prefilter on text that is ISO-8859-1, scanned as its bytes, unfolded: each
// character is one byte, a literal the bytes of every case and folding of it ("ß" for "ss"),
// any other construct that consumes one character any byte. It is compiled with
// HS_FLAG_PREFILTER | HS_FLAG_CASELESS | HS_FLAG_DOTALL and without HS_FLAG_UTF8; a literal no
// ISO-8859-1 character gives makes vectorscan refuse it when nothing else can match.
//
// `asciiExact`, present only for a plain subset of the syntax (ASCII literals, simple classes,
// "." and "^", groups, alternation, quantifiers), matches exactly when the ICU pattern matches,
// on text that is pure ASCII (compiled with HS_FLAG_CASELESS alone).
struct PatternTranslation
{
    std::optional<QByteArray> folded;
    std::optional<QByteArray> latin1;
    std::optional<QByteArray> asciiExact;

    static PatternTranslation of(const QString &icuPattern);
};
