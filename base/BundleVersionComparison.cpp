/*
 * Compares dotted version texts part by part, as integers for needsUpdate and as texts for differ.
 */
#include "base/BundleVersionComparison.h"

#include <QStringList>

bool BundleVersionComparison::needsUpdate(const QString &installed, const QString &application)
{
    if (installed == application)
        return false;
    const QStringList helperParts = installed.split(QLatin1Char('.'));
    const QStringList appParts = application.split(QLatin1Char('.'));
    if (helperParts.size() != appParts.size())
        return true;
    for (qsizetype i = 0; i < appParts.size(); ++i) {
        // toLongLong gives 0 for a part that is no number.
        if (appParts.at(i).toLongLong() > helperParts.at(i).toLongLong())
            return true;
    }
    return false;
}

bool BundleVersionComparison::differ(const QString &first, const QString &second)
{
    // QStringList equality compares the texts themselves, so "01" and "1" differ.
    return first.split(QLatin1Char('.')) != second.split(QLatin1Char('.'));
}
