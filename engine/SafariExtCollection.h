#pragma once

#include "engine/BrowserExtCollection.h"

// The Safari extension packages (".safariextz") of every user.
class SafariExtCollection : public BrowserExtCollection
{
public:
    SafariExtCollection();

    QStringList profilePathList;

    bool shouldFileBeIgnored(const QString &fileName) const override;
    QString getProfileNameFromPath(const QString &path) const;

private:
    void initialize();
};
