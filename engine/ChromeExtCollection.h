#pragma once

#include "engine/BrowserExtCollection.h"

// The Chrome extensions of every user and profile, the users' and the machine-wide
// "External Extensions" folders, and the packages external descriptions name.
class ChromeExtCollection : public BrowserExtCollection
{
public:
    ChromeExtCollection();

    QStringList profilePathList;

    bool shouldFileBeIgnored(const QString &fileName) const override;
    QString getProfileNameFromPath(const QString &folder) const;
    QString getExternalCRXFile(const QString &path) const;

private:
    void initialize();
};
