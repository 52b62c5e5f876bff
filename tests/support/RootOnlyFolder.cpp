/*
 * Tries the build tree's folder first and /run second. It keeps the first base that
 * TrustedFolder::walk accepts and in which a temporary folder can be made; each rejected base adds
 * one line to m_why.
 */
#include "RootOnlyFolder.h"

#include "platform/TrustedFolder.h"

#include <QDir>
#include <QFile>

RootOnlyFolder::RootOnlyFolder()
{
    const QString own = QStringLiteral(TESSALY_TEST_ROOT_ONLY_DIR);
    QDir().mkpath(own);
    // Mode 0755: only the owner may write, while everyone may still read and enter.
    QFile::setPermissions(own,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                              | QFileDevice::ReadOther | QFileDevice::ExeOther);
    for (const QString &base : {own, QStringLiteral("/run")}) {
        QString why;
        if (!TrustedFolder::walk(base, false, &why).folder.valid()) {
            m_why += why + QLatin1Char('\n');
            continue;
        }
        m_dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/tessaly-test-XXXXXX"));
        if (m_dir->isValid())
            return;
        m_why += m_dir->errorString() + QLatin1Char('\n');
    }
}
