/*
 * Registers the engine's archivable classes with the keyed-archive registry, each under its
 * superclass, and builds the class-name sets a decoder may accept for removal actions, detection
 * groups and detection rows. Each set builder ends up calling registerClasses, so asking for a set
 * is enough to make its classes decodable; each set extends the one before it.
 */
#include "DetectionClassSets.h"

#include "engine/AdwareDetectionGroup.h"
#include "engine/AdwareDetectionItem.h"
#include "engine/AdwareExtensionRemovalAction.h"
#include "engine/AdwareFileRemovalAction.h"
#include "engine/AdwareLoginRemovalAction.h"
#include "engine/ChromeExtension.h"
#include "engine/FirefoxExtension.h"
#include "engine/SafariExtension.h"
#include "platform/KeyedArchiveClassRegistry.h"

#include <mutex>

namespace {
template<class T> void registerArchived(const QString &superclass)
{
    KeyedArchiveClassRegistry::registerClass<T>(T::staticClassName(), superclass);
}
} // namespace

void DetectionClassSets::registerClasses()
{
    // call_once runs the registration a single time even when several threads ask for sets at
    // once.
    static std::once_flag once;
    // Superclasses first: the registry refuses a class whose superclass it does not know.
    std::call_once(once, [] {
        // Built here, not at namespace scope: this runs during other files' static set-up.
        const QString rootClass = QStringLiteral("NSObject");
        const QString removal = AdwareRemovalAction::staticClassName();
        const QString browser = BrowserExtension::staticClassName();
        // Each family's base registers under the root before the subclasses that name it.
        registerArchived<AdwareRemovalAction>(rootClass);
        registerArchived<AdwareLoginRemovalAction>(removal);
        registerArchived<AdwareFileRemovalAction>(removal);
        registerArchived<AdwareExtensionRemovalAction>(removal);
        registerArchived<BrowserExtension>(rootClass);
        registerArchived<ChromeExtension>(browser);
        registerArchived<FirefoxExtension>(browser);
        registerArchived<SafariExtension>(browser);
        registerArchived<AdwareDetectionGroup>(rootClass);
        registerArchived<AdwareDetectionItem>(rootClass);
    });
}

KeyedClassSet DetectionClassSets::removalClasses()
{
    registerClasses();
    return {AdwareRemovalAction::staticClassName(),
            AdwareLoginRemovalAction::staticClassName(),
            AdwareExtensionRemovalAction::staticClassName(),
            AdwareFileRemovalAction::staticClassName(),
            BrowserExtension::staticClassName(),
            ChromeExtension::staticClassName(),
            FirefoxExtension::staticClassName(),
            SafariExtension::staticClassName()};
}

KeyedClassSet DetectionClassSets::groupClasses()
{
    KeyedClassSet classes = removalClasses();
    // Besides the engine classes, the array and string class names are allowed so the list of
    // groups and its strings can decode.
    classes << QStringLiteral("NSArray") << QStringLiteral("NSString")
            << QStringLiteral("NSMutableArray") << AdwareDetectionGroup::staticClassName();
    return classes;
}

KeyedClassSet DetectionClassSets::detectionClasses()
{
    return groupClasses() << AdwareDetectionItem::staticClassName();
}
