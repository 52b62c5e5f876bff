#pragma once

#include <QString>

// How the helper's bundle version is weighed against the application's ("1.3.1.628").
class BundleVersionComparison
{
public:
    // True when the application's version asks for a newer helper: the texts differ and either
    // the numbers of "."-parts differ or, part by part as integers (a part that is no number
    // counts as 0), some part of the application's is greater. A greater helper part does not
    // end the comparison.
    static bool needsUpdate(const QString &installed, const QString &application);
    // True when two versions are not the same: different numbers of parts or any part whose
    // text differs ("1.3.1.0628" and "1.3.1.628" differ).
    static bool differ(const QString &first, const QString &second);
};
