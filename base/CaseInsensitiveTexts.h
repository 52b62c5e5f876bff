#pragma once

#include <QSet>
#include <QString>

// The texts met so far, told apart ignoring case as QString::compare with Qt::CaseInsensitive
// does, each looked up in constant time: a listing of many findings stays linear.
class CaseInsensitiveTexts
{
public:
    // True, and the text is kept, when no text equal to it ignoring case was kept before.
    bool insert(const QString &text);
    void clear() { m_folded.clear(); }
    qsizetype size() const { return m_folded.size(); }

    // Each code point folded alone, as the case-insensitive comparison folds it; a lone
    // surrogate stays as it is.
    static QString folded(const QString &text);

private:
    QSet<QString> m_folded;
};
