// Keyed archives as the product reads them: "settings.dat", the quarantine catalog, detected
// threats and notification user information from the bus.
#include "FuzzSupport.h"
#include "engine/DetectedThreatsCoding.h"
#include "engine/DetectionClassSets.h"
#include "platform/KeyedUnarchiver.h"
#include "quarantine/QuarantineItem.h"

// Runs one input through the three class sets the product unarchives with and through the
// detected-threats decoder. Every result is ignored, so only crashes and sanitizer findings count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::ensureApplication();
    // The classes are registered once per process, through the initializer of a function-local
    // static, before the first input is unarchived; the lambda's true only exists to drive that.
    static const bool registered = [] {
        DetectionClassSets::registerClasses();
        QuarantineItem::registerClass();
        return true;
    }();
    Q_UNUSED(registered);
    const QByteArray input = FuzzSupport::bytes(data, size);
    // These sets are static, so they are built once rather than on every input, and the same bytes
    // are tried against each.
    static const KeyedClassSet settings {QStringLiteral("NSDictionary"), QStringLiteral("NSString"),
                                         QStringLiteral("NSDate"), QStringLiteral("NSNumber")};
    static const KeyedClassSet catalog {QStringLiteral("NSArray"),
                                        QuarantineItem::staticClassName()};
    static const KeyedClassSet userInfo {QStringLiteral("NSDictionary"), QStringLiteral("NSArray"),
                                         QStringLiteral("NSString"),     QStringLiteral("NSNumber"),
                                         QStringLiteral("NSData"),       QStringLiteral("NSDate")};
    KeyedUnarchiver::unarchivedObject(input, settings);
    KeyedUnarchiver::unarchivedObject(input, catalog);
    KeyedUnarchiver::unarchivedObject(input, userInfo);
    DetectedThreatsCoding::decode(input);
    return 0;
}
