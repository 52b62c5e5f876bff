// The engine's own rules download from the product's web site: only a whole answer that is a
// valid rule file replaces the installed rules.
#include "FakeMac.h"
#include "LocalHttpsServer.h"
#include "LogCapture.h"
#include "QtTestLoop.h"
#include "RuleFileWriter.h"
#include "engine/AdwareScanner.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(RuleFileDownload, OnlyAWholeAnswerIsInstalled)
{
    ensureCoreApplication();
    FakeMac mac;
    LocalHttpsServer server;
    mac.setProductSetting("Network/WebSiteURL", server.baseURL());
    mac.setProductSetting("Network/ExtraCAFile", server.caFile());
    AdwareScanner &scanner = AdwareScanner::instance();
    const QString installed = scanner.getSignatureFilePath();
    const QString current = RuleFileWriter::document(
        "<adware name=\"Current\"><item type=\"path\">/c</item></adware>");
    const QString newerDocument
        = RuleFileWriter::document("<adware name=\"Newer\"><item type=\"path\">/n</item></adware>");
    const QByteArray newer = RuleFileWriter::encode(newerDocument);
    const struct
    {
        const char *name;
        LocalHttpsServer::Route route;
        bool installs;
    } cases[] = {
        {"whole", {200, newer, "application/octet-stream"}, true},
        {"connection dropped mid-body", LocalHttpsServer::cutShort(newer, newer.size() / 2), false},
        {"body shorter than announced", LocalHttpsServer::shortBody(newer, newer.size() + 10),
         false},
        {"not found", LocalHttpsServer::json(404, "{}"), false},
    };
    for (const auto &c : cases) {
        RuleFileWriter::write(installed, current);
        server.setRoute("/antimalware/mac/signatures", c.route);
        LogCapture log;
        EXPECT_EQ(scanner.downloadSignatureFile(), c.installs) << c.name;
        EXPECT_EQ(RuleFileWriter::read(installed), c.installs ? newerDocument : current) << c.name;
        EXPECT_EQ(log.text().contains("rule file download failed"), !c.installs) << c.name;
    }
}
