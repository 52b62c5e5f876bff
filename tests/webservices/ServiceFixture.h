#pragma once

#include "FakeMac.h"
#include "LocalHttpsServer.h"
#include "LogCapture.h"
#include "QtTestLoop.h"
#include "webservices/WebService.h"

#include <gtest/gtest.h>
#include <memory>

// A fake machine whose product settings point the update service at a local HTTPS server and
// trust that server's throw-away CA.
class ServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureCoreApplication();
        server = std::make_unique<LocalHttpsServer>();
        mac.setProductSetting(QStringLiteral("Network/UpdateServiceURL"), server->baseURL());
        mac.setProductSetting(QStringLiteral("Network/ExtraCAFile"), server->caFile());
    }

    // Short time-outs for the cases where the server stalls on purpose.
    void useShortTimeouts() const
    {
        mac.setProductSetting(QStringLiteral("Network/RequestTimeout"), 1);
        mac.setProductSetting(QStringLiteral("Network/ProbeTimeout"), 1);
    }

    QString url(const QString &path) const { return server->baseURL() + path; }

    struct Answer
    {
        bool arrived = false;
        int status = -1;
        QVariant object;
    };
    // Starts an asynchronous request through the given call and waits for its callback.
    static Answer await(const std::function<bool(WebService::Callback)> &start,
                        bool *started = nullptr)
    {
        auto answer = std::make_shared<Answer>();
        const bool result = start([answer](int status, const QVariant &object) {
            *answer = Answer {true, status, object};
        });
        if (started)
            *started = result;
        if (result) {
            EXPECT_TRUE(runEventsUntil([answer] { return answer->arrived; }));
        }
        return *answer;
    }

    FakeMac mac;
    std::unique_ptr<LocalHttpsServer> server;
};
