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
    // The product's web site points at the local server, whose certificate file is added as
    // trusted for the download.
    mac.setProductSetting("Network/WebSiteURL", server.baseURL());
    mac.setProductSetting("Network/ExtraCAFile", server.caFile());
    AdwareScanner &scanner = AdwareScanner::instance();
    // The installed path is taken from the scanner singleton, so each case rewrites the file the
    // scanner actually reads.
    const QString installed = scanner.getSignatureFilePath();
    const QString current = RuleFileWriter::document(
        "<adware name=\"Current\"><item type=\"path\">/c</item></adware>");
    const QString newerDocument
        = RuleFileWriter::document("<adware name=\"Newer\"><item type=\"path\">/n</item></adware>");
    const QByteArray newer = RuleFileWriter::encode(newerDocument);
    struct Case
    {
        const char *name;
        LocalHttpsServer::Route route;
        bool installs;
    };
    QList<Case> cases = {
        {"whole", {200, newer, "application/octet-stream"}, true},
        {"not found", LocalHttpsServer::json(404, "{}"), false},
    };
    // Every incomplete or unproven answer the server can give is added as a case that must leave
    // the installed file alone.
    for (const auto &[name, route] :
         LocalHttpsServer::incompleteAnswers(newer) + LocalHttpsServer::unprovenAnswers(newer))
        cases.append({name, route, false});
    for (const auto &c : cases) {
        // Each case starts from the same current rules, so no case is judged against what the one
        // before it left behind.
        RuleFileWriter::write(installed, current);
        const QByteArray before = RuleFileWriter::bytes(installed);
        server.setRoute("/antimalware/mac/signatures", c.route);
        LogCapture log;
        EXPECT_EQ(scanner.downloadSignatureFile(), c.installs) << c.name;
        if (c.installs) {
            EXPECT_EQ(RuleFileWriter::read(installed), newerDocument) << c.name;
        } else {
            // A refused answer must leave the installed bytes as they were, not merely an equal
            // document.
            EXPECT_EQ(RuleFileWriter::bytes(installed), before) << c.name;
        }
        // The failure line is logged exactly when nothing is installed.
        EXPECT_EQ(log.text().contains("rule file download failed"), !c.installs) << c.name;
    }
    // A whole answer that is no rule file fails and changes nothing.
    RuleFileWriter::write(installed, current);
    const QByteArray before = RuleFileWriter::bytes(installed);
    server.setRoute("/antimalware/mac/signatures", {200, "not rules", "application/octet-stream"});
    EXPECT_FALSE(scanner.downloadSignatureFile());
    EXPECT_EQ(RuleFileWriter::bytes(installed), before);
}
