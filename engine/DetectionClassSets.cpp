#include "DetectionClassSets.h"

#include "engine/AdwareDetectionGroup.h"
#include "engine/AdwareDetectionItem.h"
#include "engine/AdwareFileRemovalAction.h"
#include "engine/AdwareLoginRemovalAction.h"
#include "engine/BrowserExtension.h"
#include "engine/KeyedCoder.h"

#include <mutex>

namespace {
// Browser-extension classes are registered by their own module; the names are fixed here.
const QSet<QString> browserClasses
    = {QStringLiteral("AdwareExtensionRemovalAction"), QStringLiteral("BrowserExtension"),
       QStringLiteral("ChromeExtension"), QStringLiteral("FirefoxExtension"),
       QStringLiteral("SafariExtension")};

template<class T> void registerCodable(const QString &superclass)
{
    KeyedCoder::registerClass(T::staticClassName(), superclass,
                              [] { return std::make_shared<T>(); });
}
} // namespace

void DetectionClassSets::registerClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        registerCodable<AdwareRemovalAction>(QString());
        registerCodable<AdwareLoginRemovalAction>(AdwareRemovalAction::staticClassName());
        registerCodable<AdwareFileRemovalAction>(AdwareRemovalAction::staticClassName());
        registerCodable<AdwareDetectionGroup>(QString());
        registerCodable<AdwareDetectionItem>(QString());
        BrowserExtension::registerClasses();
    });
}

QSet<QString> DetectionClassSets::removalClasses()
{
    registerClasses();
    QSet<QString> classes = browserClasses;
    classes << AdwareRemovalAction::staticClassName() << AdwareLoginRemovalAction::staticClassName()
            << AdwareFileRemovalAction::staticClassName();
    return classes;
}

QSet<QString> DetectionClassSets::groupClasses()
{
    QSet<QString> classes = removalClasses();
    classes << QStringLiteral("NSArray") << QStringLiteral("NSString")
            << QStringLiteral("NSMutableArray") << AdwareDetectionGroup::staticClassName();
    return classes;
}

QSet<QString> DetectionClassSets::detectionClasses()
{
    return groupClasses() << AdwareDetectionItem::staticClassName();
}
