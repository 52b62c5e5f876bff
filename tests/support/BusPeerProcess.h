#pragma once

#include <QProcess>
#include <QStringList>

#include <optional>

// The test peer program (support/programs/BusPeer.cpp) as a second process, optionally under
// another uid (setpriv; root only). Lines it prints are read with waitForLine.
class BusPeerProcess
{
public:
    explicit BusPeerProcess(const QStringList &arguments, std::optional<uint> uid = std::nullopt);
    ~BusPeerProcess();

    // The next line, or an empty text when none came before the guard time.
    QString waitForLine(int timeoutMs = 30000);
    // Writes a line to the process's standard input.
    void writeLine(const QString &line);
    // Waits for the process to end; its exit code, or -1.
    int waitForExit(int timeoutMs = 30000);

private:
    QProcess m_process;
};
