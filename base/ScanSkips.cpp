#include "base/ScanSkips.h"

#include "base/StringExtensions.h"
#include "base/SystemLogger.h"
#include "platform/RegularFile.h"

namespace {
// Subjects remembered to count each once; past this many every further note counts.
constexpr qsizetype rememberedSubjects = 100000;
} // namespace

ScanSkips &ScanSkips::instance()
{
    static ScanSkips skips;
    return skips;
}

void ScanSkips::begin()
{
    {
        QMutexLocker lock(&m_lock);
        m_active = true;
        m_subjects.clear();
        m_count = 0;
    }
    RegularFile::setTooLargeObserver([](const QString &path, qint64 cap) {
        ScanSkips::instance().note(path, QStringLiteral("larger than %1 bytes").arg(cap));
    });
}

void ScanSkips::end()
{
    RegularFile::setTooLargeObserver(nullptr);
    QMutexLocker lock(&m_lock);
    m_active = false;
}

bool ScanSkips::active() const
{
    QMutexLocker lock(&m_lock);
    return m_active;
}

void ScanSkips::note(const QString &subject, const QString &why)
{
    {
        QMutexLocker lock(&m_lock);
        if (!m_active || m_subjects.contains(subject))
            return;
        if (m_subjects.size() < rememberedSubjects)
            m_subjects.insert(subject);
        ++m_count;
    }
    // The leveled log escapes the whole line.
    SystemLogger::instance().warn("Not searched: %s: %s", qUtf8Printable(subject),
                                  qUtf8Printable(why));
}

qint64 ScanSkips::count() const
{
    QMutexLocker lock(&m_lock);
    return m_count;
}

QString ScanSkips::summary() const
{
    return summaryFor(count(), SystemLogger::instance().currentLogFilePath());
}

QString ScanSkips::summaryFor(qint64 count, const QString &logFile)
{
    if (count <= 0)
        return QString();
    return QStringLiteral("%1 %2 could not be searched; see %3")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("item") : QStringLiteral("items"),
             StringExtensions::escapingControlCharacters(logFile));
}
