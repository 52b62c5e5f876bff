#pragma once

#include <QProcess>
#include <QStringList>

// python3-dbusmock's polkitd template on the test system bus, standing in for polkit's
// authority: every action is denied until allowed with setAllowed().
class PolkitMock
{
public:
    PolkitMock();
    ~PolkitMock();
    PolkitMock(const PolkitMock &) = delete;
    PolkitMock &operator=(const PolkitMock &) = delete;

    // Starts the mock and waits until it owns org.freedesktop.PolicyKit1; false with error.
    bool start(QString *error);
    bool setAllowed(const QStringList &actions);
    // Checks of these actions that arrive from now on are never answered, as when the caller's
    // authentication agent never replies; an empty list answers again.
    bool hangActions(const QStringList &actions);

private:
    bool callMock(const QString &method, const QStringList &actions);

    QProcess m_process;
};
