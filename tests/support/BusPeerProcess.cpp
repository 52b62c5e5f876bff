/*
 * Runs busPeerProgram as a child process. Its standard error goes straight to the test's own, and
 * its standard output is read line by line. waitFor polls the given condition up to a deadline.
 * The destructor kills a child that is still running, so an abandoned peer never outlives the
 * test.
 */
#include "BusPeerProcess.h"

#include "TestBuses.h"

BusPeerProcess::BusPeerProcess(const QStringList &arguments, std::optional<uint> uid)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With a uid, setpriv sets the real and effective uid and gid to that same number and drops
    // supplementary groups. It then runs the peer with the arguments appended after the program
    // path.
    if (uid) {
        m_process.start(QStringLiteral("setpriv"),
                        QStringList {QStringLiteral("--reuid=%1").arg(*uid),
                                     QStringLiteral("--regid=%1").arg(*uid),
                                     QStringLiteral("--clear-groups"), busPeerProgram()}
                            + arguments);
    } else {
        m_process.start(busPeerProgram(), arguments);
    }
    // The start result is not checked; a peer that never started shows up as an empty line or an
    // exit code of -1.
    m_process.waitForStarted(10000);
}

BusPeerProcess::~BusPeerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

QString BusPeerProcess::waitForLine(int timeoutMs)
{
    // Waiting also ends when the process exits. Output cut off without a final newline therefore
    // still yields an empty text.
    if (!waitFor(
            [this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
            timeoutMs)
        || !m_process.canReadLine())
        return {};
    return QString::fromUtf8(m_process.readLine()).trimmed();
}

int BusPeerProcess::waitForExit(int timeoutMs)
{
    if (!waitFor([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs))
        return -1;
    // A crash reports -1, the same as a timeout, so callers can't tell the two apart.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void BusPeerProcess::writeLine(const QString &line)
{
    m_process.write(line.toUtf8() + '\n');
    m_process.waitForBytesWritten(10000);
}
