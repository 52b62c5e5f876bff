/*
 * Runs PolkitAuthorizer against the test system bus, first with no authority on it and then with a
 * PolkitMock authority. check() asks about one action for this connection's own unique name and
 * spins the event loop until the callback fills an optional. The tests cover a denial when no
 * authority answers, answers that follow the mock's allowed set per action, and a callback that
 * never runs once its context object is destroyed.
 */
#include "platform/PolkitAuthorizer.h"

#include "PolkitMock.h"
#include "TestBuses.h"

#include <QDBusConnection>
#include <QObject>

#include <gtest/gtest.h>
#include <optional>

namespace {
const QString scanAction = QStringLiteral("com.tessaly.Zelk.scanFiles");
const QString moveAction = QStringLiteral("com.tessaly.Zelk.moveFilesToQuarantine");

class PolkitAuthorizerTest : public BusTest
{
protected:
    std::optional<bool> check(const QString &action)
    {
        QObject context;
        std::optional<bool> answer;
        PolkitAuthorizer authorizer(QDBusConnection::systemBus());
        authorizer.checkAuthorization(
            QDBusConnection::systemBus().baseService(), action, &context,
            [&answer](bool allowed, const QString &) { answer = allowed; });
        // waitFor's result is not checked: if no answer arrives, the optional comes back empty and
        // the caller's comparison with a set value fails.
        waitFor([&] { return answer.has_value(); });
        return answer;
    }
};

TEST_F(PolkitAuthorizerTest, NoAuthorityOnTheBusDenies)
{
    EXPECT_EQ(check(scanAction), std::optional<bool>(false));
}

TEST_F(PolkitAuthorizerTest, AnswersWhatTheAuthoritySaysPerAction)
{
    PolkitMock authority;
    QString error;
    ASSERT_TRUE(authority.start(&error)) << error.toStdString();
    EXPECT_EQ(check(scanAction), std::optional<bool>(false)) << "denied until allowed";

    ASSERT_TRUE(authority.setAllowed({scanAction}));
    EXPECT_EQ(check(scanAction), std::optional<bool>(true));
    EXPECT_EQ(check(moveAction), std::optional<bool>(false));
}

TEST_F(PolkitAuthorizerTest, AnAnswerAfterItsContextIsGoneIsDropped)
{
    PolkitMock authority;
    QString error;
    ASSERT_TRUE(authority.start(&error)) << error.toStdString();
    bool called = false;
    {
        QObject context;
        PolkitAuthorizer authorizer(QDBusConnection::systemBus());
        // The authorizer and the context are both destroyed at the end of this block, before any
        // reply can be processed.
        authorizer.checkAuthorization(QDBusConnection::systemBus().baseService(), scanAction,
                                      &context,
                                      [&called](bool, const QString &) { called = true; });
    }
    // A later check's answer proves the first one had time to arrive.
    EXPECT_TRUE(check(scanAction).has_value());
    // The later check ran the event loop long enough for the first reply to come in, so `called`
    // staying false shows that it was dropped and not just late.
    EXPECT_FALSE(called);
}
} // namespace
