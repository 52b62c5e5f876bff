/*
 * Wraps the browser extensions that one family's rule matched. The constructor keeps the non-null
 * extensions and sets one includes flag per browser from the archive class name, and the coder
 * functions store those flags and the list under the keys below. remove() marks on the shared
 * ScanState which browsers are being cleaned and queues each extension's file through removeFile;
 * for Chrome it also queues the external package file and removes the preferences entry.
 * description() and filePathsForItem() give the files in list order.
 */
#include "engine/AdwareExtensionRemovalAction.h"

#include "engine/ChromeExtension.h"
#include "engine/FirefoxExtension.h"
#include "engine/SafariExtension.h"
#include "engine/ScanState.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QLoggingCategory>

#include <exception>

Q_LOGGING_CATEGORY(lcExtensionRemoval, "tessaly.engine.extensions")

namespace {
// Shared by encode and decode so both sides use the same spelling.
const QString keyChrome = QStringLiteral("includesChromeExtension");
const QString keyFirefox = QStringLiteral("includesFirefoxExtension");
const QString keySafari = QStringLiteral("includesSafariExtension");
const QString keyExtensions = QStringLiteral("adwareExtensions");
} // namespace

AdwareExtensionRemovalAction::AdwareExtensionRemovalAction(
    const QString &familyName, const QList<std::shared_ptr<BrowserExtension>> &extensions)
    : AdwareRemovalAction(familyName)
{
    for (const std::shared_ptr<BrowserExtension> &extension : extensions) {
        if (!extension)
            continue;
        m_adwareExtensions.append(extension);
        const QString kind = extension->archiveClassName();
        // An exact class-name comparison, so a subclass that reports another name sets no flag.
        if (kind == SafariExtension::staticClassName())
            m_includesSafariExtension = true;
        else if (kind == ChromeExtension::staticClassName())
            m_includesChromeExtension = true;
        else if (kind == FirefoxExtension::staticClassName())
            m_includesFirefoxExtension = true;
    }
}

void AdwareExtensionRemovalAction::encodeWithCoder(KeyedArchiver &coder) const
{
    AdwareRemovalAction::encodeWithCoder(coder);
    coder.encodeBool(keyChrome, m_includesChromeExtension);
    coder.encodeBool(keyFirefox, m_includesFirefoxExtension);
    coder.encodeBool(keySafari, m_includesSafariExtension);
    coder.encodeObjects(keyExtensions, m_adwareExtensions);
}

bool AdwareExtensionRemovalAction::initWithCoder(KeyedUnarchiver &coder)
{
    // The base decode's return value is ignored; a failure it records on the coder still shows in
    // hasFailed below.
    AdwareRemovalAction::initWithCoder(coder);
    m_includesChromeExtension = coder.decodeBool(keyChrome);
    m_includesFirefoxExtension = coder.decodeBool(keyFirefox);
    m_includesSafariExtension = coder.decodeBool(keySafari);
    m_adwareExtensions = coder.decodeArrayOfObjects<BrowserExtension>(
        keyExtensions,
        {QStringLiteral("NSMutableArray"), QStringLiteral("NSString"),
         BrowserExtension::staticClassName()});
    return !coder.hasFailed();
}

bool AdwareExtensionRemovalAction::remove()
{
    // Holds only the last extension's removeFile outcome; it stays false for an empty list or if
    // an exception comes before the first removeFile.
    bool result = false;
    ScanState &state = ScanState::instance();
    try {
        for (const std::shared_ptr<BrowserExtension> &extension : m_adwareExtensions) {
            const QString kind = extension->archiveClassName();
            if (kind == SafariExtension::staticClassName())
                state.setRemovingSafariExtension(true);
            else if (kind == FirefoxExtension::staticClassName())
                state.setRemovingFirefoxExtension(true);
            else if (kind == ChromeExtension::staticClassName())
                state.setRemovingChromeExtension(true);
            // The cast together with the class-name check selects only objects that are exactly
            // ChromeExtension.
            if (auto chrome = std::dynamic_pointer_cast<ChromeExtension>(extension);
                chrome && kind == ChromeExtension::staticClassName()) {
                const QString package = chrome->getExternalExtensionFile();
                // Remembers the last package queued, so consecutive extensions sharing one package
                // queue it once. With A and B both pointing to p.crx, p.crx is queued only for A.
                // The memory also carries across remove() calls.
                if (!package.isEmpty() && package != m_oldExtensionFilePath) {
                    m_oldExtensionFilePath = package;
                    removeFile(package, adwareName(), threatType(), action());
                }
                // Runs whether or not an external package was found.
                chrome->removeFromPrefs();
            }
            result = removeFile(extension->filePath(), adwareName(), threatType(), action());
        }
    } catch (const std::exception &error) {
        // An exception ends the loop, so later extensions are left untouched and the removing
        // flags already set on ScanState stay set.
        qCWarning(lcExtensionRemoval) << "extension removal stopped:" << error.what();
    }
    return result;
}

QString AdwareExtensionRemovalAction::description() const
{
    // Paths /a and /b give "/a,/b". A path that contains a comma cannot be recovered by splitting
    // this string.
    return filePathsForItem().join(QLatin1Char(','));
}

QStringList AdwareExtensionRemovalAction::filePathsForItem() const
{
    QStringList paths;
    for (const std::shared_ptr<BrowserExtension> &extension : m_adwareExtensions)
        paths.append(extension->filePath());
    return paths;
}
