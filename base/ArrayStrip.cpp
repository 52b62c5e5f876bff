/*
 * Turns each occurrence of stringToStrip into a blank and joins the elements, each with a leading
 * blank. It then trims blanks and tabs from both ends and splits at single spaces.
 */
#include "base/ArrayStrip.h"

namespace {
// Blanks and tabs, as the white-space set without line breaks.
bool isBlank(QChar character)
{
    return character == u'\t' || character.category() == QChar::Separator_Space;
}

QString trimmedOfBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}
} // namespace

QStringList ArrayStrip::arrayByStrippingArray(const QStringList &array,
                                              const QString &stringToStrip)
{
    QString joined;
    for (QString element : array) {
        if (!stringToStrip.isEmpty())
            element.replace(stringToStrip, QStringLiteral(" "));
        joined += u' ' + element;
    }
    // For example, ["a,b", "c"] with "," becomes " a b c", then "a b c", then [a, b, c]. A tab
    // inside the text stays within its piece, because only spaces split.
    return trimmedOfBlanks(joined).split(u' ');
}
