// YaraRules' memory scan and its compiled-rules files.
#include "base/FolderPaths.h"
#include "base/Logger.h"
#include "engine/YaraRules.h"
#include "platform/RegularFile.h"
#include "platform/SafeFileWrite.h"

#include <QLoggingCategory>

#include <yara.h>

// Warnings about text scans and compiled-rules files go to this category.
Q_LOGGING_CATEGORY(lcYaraFiles, "tessaly.engine.yara")

namespace {
struct TextOutcome
{
    int matched = 0;
    int missed = 0;
};

// Unlike scanCallback, this never aborts; both kinds of report are counted for the whole scan.
int textCallback(YR_SCAN_CONTEXT *, int message, void *, void *userData) noexcept
{
    auto *outcome = static_cast<TextOutcome *>(userData);
    if (message == CALLBACK_MSG_RULE_MATCHING)
        ++outcome->matched;
    else if (message == CALLBACK_MSG_RULE_NOT_MATCHING)
        ++outcome->missed;
    return CALLBACK_CONTINUE;
}

// The scan log's default path followed by name; empty when name would leave its folder.
QString besideTheScanLog(const QString &name)
{
    // A name holding "/" could leave the log's folder, so it is refused before any path is built.
    if (name.contains(QLatin1Char('/'))) {
        qCWarning(lcYaraFiles).noquote() << "refused a compiled-rules file name holding /:" << name;
        return {};
    }
    // The name is joined with no separator. "rules.bin" is appended directly to the default log
    // file path.
    return Logger::defaultLogFilePath() + name;
}
} // namespace

bool YaraRules::yaraScanMem(const QString &text) const
{
    if (!m_rules)
        return false;
    const QByteArray bytes = text.toUtf8();
    TextOutcome outcome;
    // With flags 0 the scan does not use fast mode. The result is decided by the same test as
    // fileMatches.
    const int result
        = yr_rules_scan_mem(m_rules, reinterpret_cast<const uint8_t *>(bytes.data()),
                            size_t(bytes.size()), 0, textCallback, &outcome, m_timeoutSeconds);
    if (result != ERROR_SUCCESS)
        qCWarning(lcYaraFiles) << "YARA scan of a text failed (error" << result
                               << "); taken as no match";
    return result == ERROR_SUCCESS && outcome.missed == 0 && outcome.matched > 0;
}

QString YaraRules::yaraFilePath()
{
    QString folder = FolderPaths::getSystemFolderPath(FolderPaths::ProductData);
    // A trailing "/" is added only when missing, so the name never runs into the folder name.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("yaraworkfile");
}

bool YaraRules::saveYaraStringToFile(const QString &name) const
{
    const QString path = besideTheScanLog(name);
    const QByteArray compiled = compiledBytes();
    // A refused name or empty compiled bytes (no rules, or saving failed) writes nothing and
    // returns false.
    if (path.isEmpty() || compiled.isEmpty())
        return false;
    // Written aside, then renamed over whatever the name held (a link is replaced, not
    // followed); the file is loaded back later, so it never keeps another owner.
    const SafeFileWrite::Options options = SafeFileWrite::Options::replacingEntry();
    QString error;
    if (!SafeFileWrite::replaceContents(path, compiled, options, &error)) {
        qCWarning(lcYaraFiles).noquote()
            << "cannot save the compiled rules to" << path << ":" << error;
        return false;
    }
    return true;
}

std::unique_ptr<YaraRules> YaraRules::readYaraFileToString(const QString &name)
{
    const QString path = besideTheScanLog(name);
    if (path.isEmpty())
        return nullptr;
    // The read is capped at maxCompiledFileSize. A file that cannot be read gives null before any
    // loading.
    const RegularFile::Contents compiled = RegularFile::read(path, maxCompiledFileSize);
    if (!compiled.ok())
        return nullptr;
    std::unique_ptr<YaraRules> rules = fromCompiled(compiled.data);
    if (!rules)
        qCWarning(lcYaraFiles).noquote() << "no compiled rules in" << path;
    return rules;
}
