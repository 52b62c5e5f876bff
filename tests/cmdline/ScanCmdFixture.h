#pragma once

#include "KavoTestSupport.h"

#include <QString>
#include <QStringList>

// The machine every scan test starts from: one finding of every item kind, spread over alice,
// bob and the machine-wide folders, with the rules that find them installed.
inline const QString extensionId = QStringLiteral("gmbrsearchaaaaaaaaaaaaaaaaaaaaaa");

// Plants the findings and clean neighbours that must not be listed; answers the rules.
QString plantAdware(const FakeMac &mac);
// The finding lines a scan of the planted machine lists.
QStringList expectedDetections(const FakeMac &mac);
// The finding lines of a scan's listing, between "Detected threats:" and "Files detected:"; empty
// when the listing is not there.
QStringList listedFindings(const QString &out);

class ScanCmdTest : public KavoMachineTest
{
protected:
    void SetUp() override
    {
        KavoMachineTest::SetUp();
        installRules(plantAdware(mac));
    }
};
