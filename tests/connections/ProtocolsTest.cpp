/*
 * Tests the bus side of the three protocols: the XPCProtocols method table, the adaptors that
 * decode incoming calls for ZelkServiceProtocol, ZelkServiceProgressUpdate and
 * ZelkGardwellProtocol objects, ProgressUpdateSender, and the helper's authorization rights. The
 * fixture tests put a recording fake behind an adaptor on a private receiver connection. A second
 * BusConnection then sends or calls by the receiver's unique name, so every message makes a real
 * trip through the test session bus. One connection's messages arrive in the order they were sent.
 * The tests therefore compare whole recorded sequences, and they use a final harmless message to
 * prove that earlier ones were dropped.
 */
#include "DetectionFixtures.h"
#include "TestBuses.h"
#include "connections/GardwellProtocolAdaptor.h"
#include "connections/ProgressUpdateAdaptor.h"
#include "connections/ProgressUpdateSender.h"
#include "connections/ProtocolCoding.h"
#include "connections/ServiceProtocolAdaptor.h"
#include "connections/XPCProtocols.h"
#include "connections/ZelkHelperCommon.h"
#include "platform/BusConnection.h"

#include <QDBusConnection>
#include <QSet>

#include <gtest/gtest.h>

namespace {
using Protocol = XPCProtocols::Protocol;

// Records every callback it receives, in order.
class RecordingProgress : public ZelkServiceProgressUpdate
{
public:
    // The tests compare this whole list, so the text written for each callback is part of the
    // expectations.
    QStringList calls;
    QList<AdwareDetectionGroupPtr> groups;
    // Both scanComplete and removalComplete overwrite this, so it holds the error from whichever
    // of the two arrived last.
    BusError error;
    QStringList quarantineErrors;
    NullableText version;

    void showScanProgress(const QString &t, const QString &m, double p) override
    {
        // The default 'g' format of QString::arg(double) writes 0.5 as "0.5".
        calls << QStringLiteral("progress %1 %2 %3").arg(t, m).arg(p);
    }
    void showMessage(const QString &t, const QString &m) override { calls << "message " + t + m; }
    void showDetectedAdware(const QList<AdwareDetectionGroupPtr> &g) override
    {
        calls << "detected";
        groups = g;
    }
    void scanStarted() override { calls << "started"; }
    void scanComplete(bool s, const BusError &e, bool d) override
    {
        // The bools go through the integer overload of arg, so false and true are written as 0 and
        // 1: scanComplete(false, ..., true) gives "complete 0 1".
        calls << QStringLiteral("complete %1 %2").arg(s).arg(d);
        error = e;
    }
    void scanCancelled() override { calls << "cancelled"; }
    void showRemovalProgress(const QString &, const QString &, double p) override
    {
        calls << QStringLiteral("removal %1").arg(p);
    }
    void removalComplete(bool s, const BusError &e, bool r, qint32 n, const QStringList &q) override
    {
        calls << QStringLiteral("removed %1 %2 %3").arg(s).arg(r).arg(n);
        error = e;
        quarantineErrors = q;
    }
    void showSignatureDownloadProgress(const QString &, const QString &, double) override
    {
        calls << "download";
    }
    void signatureDownloadCancelled() override { calls << "download cancelled"; }
    void signatureCheckComplete(bool s) override { calls << QStringLiteral("checked %1").arg(s); }
    void replyServiceStateOK() override { calls << "ok"; }
    void replyGardwellVersion(const NullableText &v) override
    {
        calls << "version";
        version = v;
    }
};

// Helper fake that answers each request at once with fixed data and keeps what it was sent, so the
// test can inspect it after the round trip.
class FakeGardwell : public ZelkGardwellProtocol
{
public:
    QString notifierGuid;
    QList<QVariantMap> loginItems;

    void connectWithEndpointReply(const BusDelayedReply &, EndpointReply reply) override
    {
        reply();
    }
    void scanFiles(const BusDelayedReply &, const std::shared_ptr<AppNotifier> &notifier,
                   const QString &, const QString &, const QString &, ScanReply reply) override
    {
        // Writes "null" when the request decoded without a notifier, so a lost notifier shows up
        // as a wrong GUID.
        notifierGuid = notifier ? notifier->guid() : QStringLiteral("null");
        reply(true, {groupWithEveryItemClass("Family")}, {});
    }
    void moveFilesToQuarantine(const BusDelayedReply &, const QStringList &files, const QString &,
                               const QList<QVariantMap> &items, const QByteArray &,
                               MoveReply reply) override
    {
        loginItems = items;
        // Returns every file but the first, so {"/a", "/b"} comes back as {"/b"}; this shows the
        // list really came from this fake.
        reply(BusError(), files.mid(1));
    }
    void gardwellVersionWithReply(const BusDelayedReply &, VersionReply reply) override
    {
        reply(NullableText(QStringLiteral("1.3.1")));
    }
};

class ProtocolsTest : public BusTest
{
protected:
    void SetUp() override
    {
        // Each test gets a new connection name (receiver-1, receiver-2, ...), because connectToBus
        // with a name already in use returns that existing connection.
        static int counter = 0;
        m_receiver = QDBusConnection::connectToBus(TestBuses::shared().sessionAddress(),
                                                   QStringLiteral("receiver-%1").arg(++counter));
        ASSERT_TRUE(m_receiver.isConnected());
    }
    void TearDown() override
    {
        // Removes the export made by exportAt and closes the connection opened in SetUp, so the
        // next test starts with neither.
        m_receiver.unregisterObject(m_path);
        QDBusConnection::disconnectFromBus(m_receiver.name());
    }
    void exportAt(const QString &path)
    {
        m_path = path;
        // ExportAdaptors routes bus calls to the adaptor objects created on m_object, not to
        // m_object's own slots.
        ASSERT_TRUE(m_receiver.registerObject(path, &m_object, QDBusConnection::ExportAdaptors));
    }

    // Built with an empty name because QDBusConnection has no default constructor; SetUp replaces
    // it with a connected one.
    QDBusConnection m_receiver {QString()};
    QObject m_object;
    QString m_path;
};
} // namespace

TEST(XPCProtocols, OneTableHoldsEveryMethodInItsProtocolsOrder)
{
    // These counts equal the overrides in the fakes of this file: eleven service requests,
    // thirteen progress callbacks and four helper requests.
    EXPECT_EQ(XPCProtocols::methods(Protocol::Service).size(), 11);
    EXPECT_EQ(XPCProtocols::methods(Protocol::ProgressUpdate).size(), 13);
    EXPECT_EQ(XPCProtocols::methods(Protocol::Gardwell).size(), 4);
    // Fixed indexes pin the table order, so inserting or reordering an entry breaks these two
    // checks.
    EXPECT_STREQ(XPCProtocols::methods(Protocol::Service).at(2).busMethod, "StartAdwareScan");
    EXPECT_STREQ(XPCProtocols::methods(Protocol::ProgressUpdate).at(7).selector,
                 "removalComplete:error:promptRestart:removalCount:quarantineErrors:");
    for (const Protocol protocol :
         {Protocol::Service, Protocol::ProgressUpdate, Protocol::Gardwell}) {
        QSet<QString> names;
        for (const auto &method : XPCProtocols::methods(protocol)) {
            // A bus method name may occur only once per protocol, because selector() is looked up
            // by that name and must give back each entry's own selector.
            EXPECT_FALSE(names.contains(method.busMethod)) << method.busMethod;
            names.insert(method.busMethod);
            EXPECT_EQ(XPCProtocols::selector(protocol, method.busMethod), method.selector);
            // Only the helper protocol's methods carry replies; service requests and progress
            // callbacks are one-way.
            EXPECT_EQ(method.hasReply, protocol == Protocol::Gardwell);
        }
    }
    // busMethod maps the other way, from a selector to its bus method name.
    EXPECT_EQ(XPCProtocols::busMethod("gardwellVersionWithReply:"), "GardwellVersionWithReply");
    // argumentClasses lists the classes allowed when decoding one argument index of a selector: 12
    // for the callback's group array, 13 for the service's row array.
    EXPECT_EQ(XPCProtocols::argumentClasses("showDetectedAdware:", 0)->size(), 12);
    EXPECT_EQ(XPCProtocols::argumentClasses("removeSelectedAdware:", 0)->size(), 13);
    // showDetectedAdware has no class list for argument 1, and the result converts to false.
    EXPECT_FALSE(XPCProtocols::argumentClasses("showDetectedAdware:", 1));
}

TEST_F(ProtocolsTest, CallbacksCrossARealConnectionAndGroupsKeepEveryClass)
{
    RecordingProgress callback;
    new ProgressUpdateAdaptor(&m_object, &callback);
    exportAt(XPCProtocols::ProgressUpdatePath);
    // The sender runs on its own connection and addresses the receiver by its unique name.
    BusConnection service(BusConnection::Bus::Session, m_receiver.baseService());
    ProgressUpdateSender sender(service.connection(), m_receiver.baseService());

    const auto sent = groupWithEveryItemClass("Family");
    // Seven one-way calls on one connection, so they are expected back in exactly this order.
    sender.scanStarted();
    sender.showScanProgress("Scanning", "alice", 0.5);
    sender.showDetectedAdware({sent});
    sender.scanComplete(false, BusError("Domain", 7, "it broke"), true);
    sender.removalComplete(true, BusError(), false, 3, {"/a", "/b"});
    sender.replyGardwellVersion(NullableText());
    sender.replyServiceStateOK();
    // Sending does not wait for delivery, so nothing is checked until all seven callbacks have
    // been recorded.
    ASSERT_TRUE(waitFor([&] { return callback.calls.size() == 7; }));

    // removalComplete(true, ..., false, 3, ...) is recorded as "removed 1 0 3", in the order
    // success, restart, count.
    EXPECT_EQ(callback.calls,
              QStringList({"started", "progress Scanning alice 0.5", "detected", "complete 0 1",
                           "removed 1 0 3", "version", "ok"}));
    ASSERT_EQ(callback.groups.size(), 1);
    EXPECT_EQ(callback.groups.at(0)->adwareName(), "Family");
    // The decoded group keeps all six class names that the fixture put into it, in this order.
    EXPECT_EQ(classNamesOf(callback.groups.at(0)),
              QStringList({"AdwareFileRemovalAction", "AdwareLoginRemovalAction",
                           "AdwareExtensionRemovalAction", "ChromeExtension", "FirefoxExtension",
                           "SafariExtension"}));
    // removalComplete came after scanComplete and carried an empty BusError, so the stored error
    // is null even though scanComplete sent one.
    EXPECT_TRUE(callback.error.isNull());
    EXPECT_EQ(callback.quarantineErrors, QStringList({"/a", "/b"}));
    // A null NullableText arrives null, which the empty text sent below does not.
    EXPECT_TRUE(callback.version.isNull());

    // Texts that are empty stay empty; the error keeps every field.
    sender.replyGardwellVersion(NullableText(""));
    sender.scanComplete(false, BusError("Domain", 7, "it broke"), false);
    ASSERT_TRUE(waitFor([&] { return callback.calls.size() == 9; }));
    EXPECT_FALSE(callback.version.isNull());
    EXPECT_EQ(callback.version.text(), "");
    EXPECT_EQ(callback.error, BusError("Domain", 7, "it broke"));
}

TEST_F(ProtocolsTest, DetectedGroupsHoldingADetectionRowAreRefused)
{
    RecordingProgress callback;
    new ProgressUpdateAdaptor(&m_object, &callback);
    exportAt(XPCProtocols::ProgressUpdatePath);
    BusConnection service(BusConnection::Bus::Session, m_receiver.baseService());

    const auto group = groupWithEveryItemClass("Family");
    // The second element is a detection row, not a group, and the whole call is dropped; the
    // callback never sees even the valid first group.
    QVariantList mixed {QVariant::fromValue(ArchivedObjectPtr(group)),
                        QVariant::fromValue(ArchivedObjectPtr(rowsOf(group).at(1)))};
    ASSERT_TRUE(service.send(XPCProtocols::ProgressUpdatePath,
                             XPCProtocols::ProgressUpdateInterface, "ShowDetectedAdware",
                             {KeyedArchiver::archivedData(QVariant(mixed))}));
    // A detection row's own bytes are no group array either.
    ASSERT_TRUE(service.send(XPCProtocols::ProgressUpdatePath,
                             XPCProtocols::ProgressUpdateInterface, "ShowDetectedAdware",
                             {ProtocolCoding::encodeItems(rowsOf(group))}));
    // Sent last on the same connection, so by the time it is recorded both ShowDetectedAdware
    // calls have already been handled.
    ASSERT_TRUE(service.send(XPCProtocols::ProgressUpdatePath,
                             XPCProtocols::ProgressUpdateInterface, "ScanCancelled"));
    ASSERT_TRUE(waitFor([&] { return !callback.calls.isEmpty(); }));
    // Only "cancelled" is recorded, so neither malformed call reached showDetectedAdware.
    EXPECT_EQ(callback.calls, QStringList({"cancelled"}));
}

TEST_F(ProtocolsTest, ServiceRequestsDecodeRowsOfEveryClass)
{
    // Local service fake; requestRefused receives the calls whose arguments fail to decode,
    // together with their selector.
    struct Service : ZelkServiceProtocol
    {
        QStringList calls;
        QList<AdwareDetectionItemPtr> rows;
        QString caller;
        void setAuthorization(const Caller &c, const QByteArray &ref,
                              const QByteArray &data) override
        {
            // Caller carries the sender's bus name, which is checked below against the app
            // connection's unique name.
            caller = c.name;
            // Records the sizes of the two byte arrays; the empty arrays sent below give "auth 0
            // 0".
            calls << QStringLiteral("auth %1 %2").arg(ref.size()).arg(data.size());
        }
        void startAdwareScanInService(const Caller &) override { calls << "in-service"; }
        void startAdwareScan(const Caller &, const QString &rules, const QString &, const QString &,
                             const std::shared_ptr<AppNotifier> &n) override
        {
            calls << "scan " + rules + " " + (n ? n->guid() : "null");
        }
        void scanAdware(const Caller &) override { calls << "scanAdware"; }
        void cancelScan(const Caller &, const std::shared_ptr<AppNotifier> &) override
        {
            calls << "cancel";
        }
        void removeSelectedAdware(const Caller &, const QList<AdwareDetectionItemPtr> &r) override
        {
            calls << "remove";
            rows = r;
        }
        void removeFiles(const Caller &, const QStringList &files) override
        {
            calls << "files " + files.join(",");
        }
        void checkForSignatureUpdates(const Caller &, const NullableText &token,
                                      const QString &name, const QString &) override
        {
            calls << "update " + QString(token.isNull() ? "null" : token.text()) + " " + name;
        }
        void cancelSignatureUpdates(const Caller &) override { calls << "cancel update"; }
        void checkService(const Caller &) override { calls << "check"; }
        void getGardwellVersion(const Caller &) override { calls << "version"; }
        void requestRefused(const Caller &, const QString &selector, const QString &) override
        {
            calls << "refused " + selector;
        }
    } service;
    new ServiceProtocolAdaptor(&m_object, m_receiver, &service);
    exportAt(XPCProtocols::ServicePath);
    BusConnection app(BusConnection::Bus::Session, m_receiver.baseService());
    // Registers the protocol's custom bus types so that values such as NullableText can be
    // marshalled in the sends below.
    XPCProtocols::registerBusTypes();

    auto send = [&](const char *method, const QVariantList &arguments = {}) {
        EXPECT_TRUE(
            app.send(XPCProtocols::ServicePath, XPCProtocols::ServiceInterface, method, arguments));
    };
    AppNotifier notifier;
    notifier.setGuid("GUID");
    const auto group = groupWithEveryItemClass("Family");
    send("SetAuthorization", {QByteArray(), QByteArray()});
    send("StartAdwareScan",
         {"/rules.ref", "/log.txt", "/Testlog.txt", ProtocolCoding::encodeNotifier(&notifier)});
    send("RemoveSelectedAdware", {ProtocolCoding::encodeItems(rowsOf(group))});
    // The same request with a notifier's bytes in place of the row array fails the class check, so
    // it is recorded as "refused removeSelectedAdware:".
    send("RemoveSelectedAdware", {ProtocolCoding::encodeNotifier(&notifier)});
    send("RemoveFiles", {ProtocolCoding::encodeTexts({"/x", "/y"})});
    // The null token arrives null and is written as "null"; the fake does not record the last
    // argument.
    send("CheckForSignatureUpdates", {QVariant::fromValue(NullableText()), "vosk", "token"});
    // Group bytes where a notifier is expected are refused as "cancelScan:".
    send("CancelScan", {ProtocolCoding::encodeGroups({group})});
    send("CheckService");
    // Eight sends give eight records, because refused calls are recorded by requestRefused too.
    ASSERT_TRUE(waitFor([&] { return service.calls.size() == 8; }));
    EXPECT_EQ(service.calls,
              QStringList({"auth 0 0", "scan /rules.ref GUID", "remove",
                           "refused removeSelectedAdware:", "files /x,/y", "update null vosk",
                           "refused cancelScan:", "check"}));
    EXPECT_EQ(service.caller, app.uniqueName());
    // rowsOf yields four rows: row 0 is the group's own item, and row 3 still points to a group
    // with all six classes and an extension removal action.
    ASSERT_EQ(service.rows.size(), 4);
    EXPECT_TRUE(service.rows.at(0)->isGroupItem());
    ASSERT_TRUE(service.rows.at(3)->adwareGroup());
    EXPECT_EQ(classNamesOf(service.rows.at(3)->adwareGroup()).size(), 6);
    EXPECT_EQ(service.rows.at(3)->adwareRemovalAction()->archiveClassName(),
              "AdwareExtensionRemovalAction");
}

TEST_F(ProtocolsTest, HelperRequestsReplyWithTheirTypes)
{
    FakeGardwell helper;
    new GardwellProtocolAdaptor(&m_object, m_receiver, &helper);
    exportAt(XPCProtocols::GardwellPath);
    BusConnection client(BusConnection::Bus::Session, m_receiver.baseService());
    XPCProtocols::registerBusTypes();
    QObject context;
    QList<QDBusMessage> replies;
    // Each call expects a reply; context scopes the reply handler, and the indexes below take the
    // replies to arrive in call order.
    auto call = [&](const char *method, const QVariantList &arguments = {}) {
        EXPECT_TRUE(client.call(XPCProtocols::GardwellPath, XPCProtocols::GardwellInterface, method,
                                arguments, &context,
                                [&](const QDBusMessage &reply) { replies << reply; }));
    };
    AppNotifier notifier;
    notifier.setGuid("GUID");
    const QVariantMap loginItem {{"name", "Evil"},
                                 {"url", QUrl::fromLocalFile("/Applications/Evil.app")},
                                 {"user", "alice"}};
    call("ConnectWithEndpointReply");
    call("ScanFiles", {ProtocolCoding::encodeNotifier(&notifier), "/r", "/l", "/t"});
    call("MoveFilesToQuarantine",
         {QStringList {"/a", "/b"}, "/trash", ProtocolCoding::encodeLoginItems({loginItem}),
          QByteArray()});
    call("GardwellVersionWithReply");
    // Group bytes where the notifier is expected; on this protocol the answer is an error reply
    // rather than a call to the fake.
    call("ScanFiles", {ProtocolCoding::encodeGroups({}), "/r", "/l", "/t"});
    ASSERT_TRUE(waitFor([&] { return replies.size() == 5; }));

    EXPECT_EQ(replies.at(0).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(helper.notifierGuid, "GUID");
    // ScanFiles answers with two arguments: the success flag and the archived groups.
    ASSERT_EQ(replies.at(1).arguments().size(), 2);
    EXPECT_TRUE(replies.at(1).arguments().at(0).toBool());
    QString error;
    // The reply bytes are decoded with the class list the table gives for reply argument 1 of
    // scanFiles.
    const auto groups = ProtocolCoding::decodeGroups(
        replies.at(1).arguments().at(1).toByteArray(),
        *XPCProtocols::replyClasses(
            "scanFiles:signatureFilePath:logFilePath:TestLogFilePath:withReply:", 1),
        &error);
    ASSERT_TRUE(groups) << error.toStdString();
    EXPECT_EQ(classNamesOf(groups->at(0)).size(), 6);

    ASSERT_EQ(helper.loginItems.size(), 1);
    // The login item's QUrl survives encoding and decoding as a local file URL with the same path.
    EXPECT_EQ(helper.loginItems.at(0).value("url").toUrl().path(), "/Applications/Evil.app");
    // The move reply is a BusError struct followed by a string array; the array holds only "/b"
    // because the fake drops the first file.
    EXPECT_EQ(replies.at(2).signature(), "(bsis)as");
    EXPECT_TRUE(qdbus_cast<BusError>(replies.at(2).arguments().at(0)).isNull());
    EXPECT_EQ(replies.at(2).arguments().at(1).toStringList(), QStringList({"/b"}));
    // The version reply is a single struct of a bool and a string, turned back into a NullableText
    // with qdbus_cast.
    EXPECT_EQ(replies.at(3).signature(), "(bs)");
    EXPECT_EQ(qdbus_cast<NullableText>(replies.at(3).arguments().at(0)).text(), "1.3.1");
    EXPECT_EQ(replies.at(4).type(), QDBusMessage::ErrorMessage);
    // The bad argument is answered with the protocol's InvalidArgumentsError, and the fake's
    // scanFiles is not called for it.
    EXPECT_EQ(replies.at(4).errorName(), XPCProtocols::InvalidArgumentsError);
}

TEST(ZelkHelperCommon, EachHelperRequestHasItsPolkitAction)
{
    // Each helper request that needs authorization maps to its own polkit action id.
    EXPECT_EQ(ZelkHelperCommon::authorizationRightForCommand(
                  "moveFilesToQuarantine:quarantineFolder:loginItems:authorization:withReply:"),
              "com.tessaly.Zelk.moveFilesToQuarantine");
    EXPECT_EQ(ZelkHelperCommon::authorizationRightForCommand(
                  "scanFiles:signatureFilePath:logFilePath:TestLogFilePath:withReply:"),
              "com.tessaly.Zelk.scanFiles");
    // The version request needs no right, so no action id is returned.
    EXPECT_TRUE(
        ZelkHelperCommon::authorizationRightForCommand("gardwellVersionWithReply:").isNull());
    int rights = 0;
    // enumerateRights calls the function once per right; both rights require administrator
    // authentication, so the count ends at 2.
    ZelkHelperCommon::enumerateRights([&](const QString &, const QString &rule, const QString &) {
        EXPECT_EQ(rule, "authenticate-admin");
        ++rights;
    });
    EXPECT_EQ(rights, 2);
}
