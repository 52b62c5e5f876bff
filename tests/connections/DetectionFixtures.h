#pragma once

#include "engine/AdwareDetectionGroup.h"
#include "engine/AdwareDetectionItem.h"
#include "engine/AdwareExtensionRemovalAction.h"
#include "engine/AdwareFileRemovalAction.h"
#include "engine/AdwareLoginRemovalAction.h"
#include "engine/ChromeExtension.h"
#include "engine/FirefoxExtension.h"
#include "engine/SafariExtension.h"

// A group holding a rule item of each class, and the rows of a removal request built on it.
// Extension paths name nothing on disk (a decoded extension deletes its unpack folder).
inline AdwareDetectionGroupPtr groupWithEveryItemClass(const QString &family)
{
    auto group = std::make_shared<AdwareDetectionGroup>(family, QStringLiteral("adware"));
    auto files = std::make_shared<AdwareFileRemovalAction>(family);
    files->setAdwareFiles({QStringLiteral("/no/such/Evil.app")});
    group->appendAdware(files);
    group->appendAdware(std::make_shared<AdwareLoginRemovalAction>(family, QStringLiteral("Evil"),
                                                                   QStringLiteral("alice")));
    QList<std::shared_ptr<BrowserExtension>> extensions {
        std::make_shared<ChromeExtension>(QStringLiteral("/no/such/chrome")),
        std::make_shared<FirefoxExtension>(QStringLiteral("/no/such/firefox.xpi")),
        std::make_shared<SafariExtension>(QStringLiteral("/no/such/safari.safariextz"))};
    group->appendAdware(std::make_shared<AdwareExtensionRemovalAction>(family, extensions));
    return group;
}

inline QList<AdwareDetectionItemPtr> rowsOf(const AdwareDetectionGroupPtr &group)
{
    QList<AdwareDetectionItemPtr> rows {AdwareDetectionItem::groupItem(group->adwareName())};
    for (int i = 0; i < group->adwareCount(); ++i) {
        auto row = std::make_shared<AdwareDetectionItem>(QStringLiteral("row %1").arg(i));
        row->setAdwareGroup(group);
        row->setAdwareRemovalAction(group->adwareRemovalActionAtIndex(i));
        rows.append(row);
    }
    return rows;
}

// The class names of a group's rule items and their extensions, in order.
inline QStringList classNamesOf(const AdwareDetectionGroupPtr &group)
{
    QStringList names;
    for (int i = 0; i < group->adwareCount(); ++i) {
        const auto item = group->adwareRemovalActionAtIndex(i);
        names << item->archiveClassName();
        if (auto extensions = std::dynamic_pointer_cast<AdwareExtensionRemovalAction>(item)) {
            for (const auto &extension : extensions->adwareExtensions())
                names << extension->archiveClassName();
        }
    }
    return names;
}
