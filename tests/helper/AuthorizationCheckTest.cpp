/*
 * Checks that the helper's authorization check accepts only the caller's own well-formed
 * authorization data sent with a command that maps to a right, and consults the authorizer only
 * for such data. Each check builds a ZelkGardwell on the system bus around one shared fake
 * authorizer and waits for its callback. The fake allows only the move right and records each
 * right it is asked about.
 */
#include "FakeAuthorizer.h"
#include "TestBuses.h"
#include "connections/ZelkHelperCommon.h"
#include "helper/ZelkGardwell.h"

#include <QDBusConnection>

#include <gtest/gtest.h>
#include <optional>

namespace {
// These two commands need different rights. With only MoveFilesRight allowed, the move command
// passes and the authorizer refuses the scan command.
const QString moveCommand
    = QStringLiteral("moveFilesToQuarantine:quarantineFolder:loginItems:authorization:withReply:");
const QString scanCommand
    = QStringLiteral("scanFiles:signatureFilePath:logFilePath:TestLogFilePath:withReply:");

class AuthorizationCheckTest : public BusTest
{
protected:
    std::optional<BusError> check(const QString &caller, const QByteArray &data,
                                  const QString &command)
    {
        ZelkGardwell helper(QDBusConnection::systemBus(), m_authorizer);
        std::optional<BusError> answer;
        helper.checkAuthorization(caller, data, command,
                                  [&answer](const BusError &error) { answer = error; });
        // The answer may arrive through the event loop, so this spins until the callback fires. If
        // no answer ever comes, answer stays empty and the caller's assertion fails.
        waitFor([&] { return answer.has_value(); });
        return answer;
    }

    std::shared_ptr<FakeAuthorizer> m_authorizer = std::make_shared<FakeAuthorizer>();
};
} // namespace

TEST_F(AuthorizationCheckTest, TheCallersOwnAuthorizationIsCheckedForTheCommandsRight)
{
    const QString caller = QStringLiteral(":1.42");
    const QByteArray own = ZelkHelperCommon::authorizationForBusName(caller);
    m_authorizer->allowed = {ZelkHelperCommon::MoveFilesRight};
    const struct
    {
        const char *what;
        QByteArray data;
        QString command;
        std::optional<qint32> status; // nullopt: the null error
    } cases[] = {
        {"allowed", own, moveCommand, std::nullopt},
        {"polkit refuses", own, scanCommand, ZelkHelperCommon::RightMissingStatus},
        {"another connection's", ZelkHelperCommon::authorizationForBusName(":1.7"), moveCommand,
         ZelkHelperCommon::RightMissingStatus},
        {"no data", QByteArray(), moveCommand, -50},
        {"an empty subject", ZelkHelperCommon::authorizationForBusName(""), moveCommand, -50},
        {"no subject", QByteArray(32, 'x'), moveCommand, -50},
        {"a command without a right", own, "gardwellVersionWithReply:", -50},
        {"no command", own, QString(), -50},
    };
    // All rows share one authorizer, so asked collects, in row order, the right of every row that
    // got past the data checks.
    for (const auto &row : cases) {
        const std::optional<BusError> answer = check(caller, row.data, row.command);
        ASSERT_TRUE(answer.has_value()) << row.what;
        if (!row.status) {
            EXPECT_TRUE(answer->isNull()) << row.what;
            continue;
        }
        EXPECT_EQ(answer->domain(), "NSOSStatusErrorDomain") << row.what;
        EXPECT_EQ(answer->code(), *row.status) << row.what;
    }
    // Only well-formed data of the caller reaches polkit.
    EXPECT_EQ(m_authorizer->asked,
              QStringList({ZelkHelperCommon::MoveFilesRight, ZelkHelperCommon::ScanFilesRight}));
}
