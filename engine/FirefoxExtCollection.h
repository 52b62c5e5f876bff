#pragma once

#include "engine/BrowserExtCollection.h"

// The Firefox extensions of the users' and the machine-wide application folders and of every
// Firefox profile.
class FirefoxExtCollection : public BrowserExtCollection
{
public:
    FirefoxExtCollection();

    QStringList profilePathList;

    QString getProfileNameFromPath(const QString &folder) const;

private:
    void initialize();
    // Adds the "extensions" folder of each sub-folder that has one.
    void addExtensionsFolders(const QString &parent, QStringList &folders);
};
