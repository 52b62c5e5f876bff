// Property lists in both forms (login-item lists, Info.plist files), and the same bytes as a
// keyed archive of property-list values.
#include "FuzzSupport.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::ensureApplication();
    const QByteArray input = FuzzSupport::bytes(data, size);
    PropertyList::fromBytes(input);
    static const KeyedClassSet plistClasses {
        QStringLiteral("NSArray"),  QStringLiteral("NSDictionary"), QStringLiteral("NSString"),
        QStringLiteral("NSNumber"), QStringLiteral("NSData"),       QStringLiteral("NSDate"),
        QStringLiteral("NSURL")};
    KeyedUnarchiver::unarchivedObject(input, plistClasses);
    return 0;
}
