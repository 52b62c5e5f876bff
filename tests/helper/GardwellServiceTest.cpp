// The helper program itself, activated as root on the test system bus, with polkit's mock as
// its authority and callers running as root or (setpriv) as another uid.
#include "ActivatedHelper.h"
#include "BusPeerProcess.h"
#include "FakeMac.h"
#include "QtTestLoop.h"
#include "RuleFileWriter.h"
#include "Sanitizers.h"
#include "StalledFuseMount.h"
#include "TestBuses.h"
#include "base/AppNotifier.h"
#include "base/ZelkNotification.h"
#include "connections/NullableText.h"
#include "connections/ProtocolCoding.h"
#include "connections/XPCProtocols.h"
#include "engine/DetectionClassSets.h"
#include "platform/BusConnection.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// nobody: the bus serves only uids with an account.
constexpr uint otherUid = 65534;

QString rules(const QString &families)
{
    return RuleFileWriter::document(families);
}

QString family(const QString &name, const QString &path)
{
    return QStringLiteral("<adware name=\"%1\"><item type=\"path\">%2</item></adware>")
        .arg(name, path);
}

QDBusConnection bus()
{
    return QDBusConnection::systemBus();
}

QDBusMessage helperCall(const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(XPCProtocols::GardwellBusName, XPCProtocols::GardwellPath,
                                         XPCProtocols::GardwellInterface, method);
    call.setArguments(arguments);
    return call;
}

QString dbusBytes(const QByteArray &bytes)
{
    QStringList values;
    for (const char byte : bytes)
        values.append(QString::number(uchar(byte)));
    return QStringLiteral("array:byte:") + values.join(QLatin1Char(','));
}

class GardwellServiceTest : public BusTest
{
protected:
    void SetUp() override
    {
        if (!runningAsRoot())
            GTEST_SKIP() << "the helper owns its name only as root";
        XPCProtocols::registerBusTypes();
        QString error;
        ASSERT_TRUE(m_helper.prepare(m_mac.root(), ActivatedHelper::scanAndMoveRights(), &error))
            << error.toStdString();

        m_notifier->setGuid(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        m_rules = m_mac.path("/Users/alice/Library/Application Support/Tessaly/signatures.ref");
        m_log = QFileInfo(m_rules).path() + "/log.txt";
        m_agent = m_mac.writeFile("/Users/alice/Library/Evil/agent", "evil");
        for (const QString &name : {ZelkNotification::ScanProgressNotification,
                                    ZelkNotification::ScanCompletedNotification,
                                    ZelkNotification::ScanCancelledNotification}) {
            ZelkNotification::registerNotification(
                &m_observer,
                [this](const QString &posted, const QVariantMap &info) {
                    if (ZelkNotification::matchesNotifier(info, m_notifier->guid()))
                        m_posted.append(posted);
                },
                name, NotificationSenders::ownerOf(XPCProtocols::GardwellBusName));
        }
    }

    qsizetype posted(const QString &name) const { return m_posted.count(name); }

    // A scan request of this process (root); the reply's success and groups.
    QDBusMessage scanAsRoot(int timeoutMs = 120000)
    {
        return bus().call(helperCall("ScanFiles",
                                     {ProtocolCoding::encodeNotifier(m_notifier.get()), m_rules,
                                      m_log, QString()}),
                          QDBus::Block, timeoutMs);
    }

    // dbus-send run as another uid; its printed reply.
    QString callAs(uint uid, const QString &method, const QStringList &arguments)
    {
        QProcess process;
        startCallAs(process, uid, method, arguments);
        process.waitForFinished(180000);
        return QString::fromUtf8(process.readAll());
    }

    void startCallAs(QProcess &process, uint uid, const QString &method,
                     const QStringList &arguments)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        QStringList command {QStringLiteral("--reuid=%1").arg(uid),
                             QStringLiteral("--regid=%1").arg(uid),
                             QStringLiteral("--clear-groups"),
                             QStringLiteral("dbus-send"),
                             QStringLiteral("--system"),
                             QStringLiteral("--print-reply"),
                             QStringLiteral("--reply-timeout=120000"),
                             QStringLiteral("--dest=") + XPCProtocols::GardwellBusName,
                             XPCProtocols::GardwellPath,
                             XPCProtocols::GardwellInterface + QLatin1Char('.') + method};
        process.start(QStringLiteral("setpriv"), command + arguments);
    }

    QStringList scanArguments(const QString &rulesPath, const QString &logPath)
    {
        return {dbusBytes(ProtocolCoding::encodeNotifier(m_notifier.get())), "string:" + rulesPath,
                "string:" + logPath, "string:"};
    }

    QString scanAs(uint uid, const QString &rulesPath, const QString &logPath)
    {
        return callAs(uid, "ScanFiles", scanArguments(rulesPath, logPath));
    }

    // Root's move of these paths into root's removal folder; its answer.
    QDBusMessage moveAsRoot(const QStringList &paths)
    {
        const QString folder = m_mac.makeFolder("/var/root/.Trash/Tessaly Removals");
        return bus().call(
            helperCall("MoveFilesToQuarantine",
                       {paths, folder, ProtocolCoding::encodeLoginItems({}), QByteArray()}),
            QDBus::Block, 120000);
    }

    QString moveAs(uint uid, const QStringList &paths, const QString &folder)
    {
        return callAs(uid, "MoveFilesToQuarantine",
                      {"array:string:" + paths.join(','), "string:" + folder,
                       dbusBytes(ProtocolCoding::encodeLoginItems({})), "array:byte:0"});
    }

    FakeMac m_mac;
    // Stopped before the machine goes: each test starts its own helper, with its own machine.
    ActivatedHelper m_helper;
    QObject m_observer;
    QStringList m_posted;
    std::shared_ptr<AppNotifier> m_notifier = std::make_shared<AppNotifier>();
    QString m_rules;
    QString m_log;
    QString m_agent;
};

TEST_F(GardwellServiceTest, StartedByTheBusAsRootItAnswersItsShortVersion)
{
    const QDBusMessage reply = bus().call(helperCall("GardwellVersionWithReply"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const NullableText version = qdbus_cast<NullableText>(reply.arguments().value(0));
    EXPECT_EQ(version.text(), "1.3.1");
    EXPECT_EQ(bus().interface()->serviceUid(XPCProtocols::GardwellBusName).value(), 0u);
}

TEST_F(GardwellServiceTest, AScanPostsProgressAndCompletionAndRepliesWithTheGroups)
{
    RuleFileWriter::write(m_rules,
                          rules(family("Evil", "/Users/alice/Library/Evil")
                                + family("Clean", "/Users/alice/Library/Clean")));
    const QDBusMessage reply = scanAsRoot();
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.arguments().value(0), QVariant(true));
    QString error;
    const auto groups = ProtocolCoding::decodeGroups(reply.arguments().value(1).toByteArray(),
                                                     DetectionClassSets::groupClasses(), &error);
    ASSERT_TRUE(groups.has_value()) << error.toStdString();
    ASSERT_EQ(groups->size(), 1);
    EXPECT_EQ(groups->at(0)->adwareName(), "Evil");
    ASSERT_TRUE(waitFor([&] { return posted(ZelkNotification::ScanCompletedNotification) == 1; }));
    EXPECT_EQ(posted(ZelkNotification::ScanProgressNotification), 2);
}

TEST_F(GardwellServiceTest, ACancelFromAnotherUidIsIgnoredAndTheCallersOwnCancels)
{
    QString families;
    for (int i = 0; i < 3000; ++i)
        families += family(QStringLiteral("Family%1").arg(i), "/Users/alice/Library/Evil");
    RuleFileWriter::write(m_rules, rules(families));
    BusPeerProcess foreign({"post-on-line", ZelkNotification::CancelScan, m_notifier->guid(), "-"},
                           otherUid);
    ASSERT_EQ(foreign.waitForLine(), "ready");
    std::optional<QDBusMessage> reply;
    auto *watcher = new QDBusPendingCallWatcher(
        bus().asyncCall(helperCall("ScanFiles",
                                   {ProtocolCoding::encodeNotifier(m_notifier.get()), m_rules,
                                    m_log, QString()}),
                        120000),
        &m_observer);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_observer,
                     [&reply, watcher] { reply = watcher->reply(); });
    ASSERT_TRUE(waitFor([&] { return posted(ZelkNotification::ScanProgressNotification) > 0; }));

    foreign.writeLine("go");
    ASSERT_EQ(foreign.waitForLine(), "posted");
    const qsizetype afterForeign = posted(ZelkNotification::ScanProgressNotification);
    ASSERT_TRUE(waitFor([&] {
        return posted(ZelkNotification::ScanProgressNotification) > afterForeign + 20;
    })) << "the scan goes on";

    ZelkNotification::postNotification(ZelkNotification::CancelScan, std::nullopt,
                                       m_notifier.get());
    ASSERT_TRUE(waitFor([&] { return reply.has_value(); }));
    EXPECT_EQ(reply->arguments().value(0), QVariant(false));
    ASSERT_TRUE(waitFor([&] { return posted(ZelkNotification::ScanCancelledNotification) == 1; }));
    EXPECT_EQ(posted(ZelkNotification::ScanCompletedNotification), 0);
}

TEST_F(GardwellServiceTest, PolkitDenyingRefusesScansAndMovesWithAccessDenied)
{
    RuleFileWriter::write(m_rules, rules(family("Evil", "/Users/alice/Library/Evil")));
    ASSERT_TRUE(m_helper.authority().setAllowed({}));
    const QDBusMessage reply = scanAsRoot();
    ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(reply.errorName(), XPCProtocols::AccessDeniedError);
    EXPECT_EQ(posted(ZelkNotification::ScanProgressNotification), 0);

    const QString folder = m_mac.makeFolder("/var/root/.Trash/Tessaly Removals");
    const QDBusMessage moved = bus().call(helperCall(
        "MoveFilesToQuarantine",
        {QStringList {m_agent}, folder, ProtocolCoding::encodeLoginItems({}), QByteArray()}));
    ASSERT_EQ(moved.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(moved.errorName(), XPCProtocols::AccessDeniedError);
    EXPECT_TRUE(QFile::exists(m_agent));
}

TEST_F(GardwellServiceTest, AnAuthorityThatNeverAnswersHoldsOnlyTheWaitingUidsRequests)
{
    RuleFileWriter::write(m_rules, rules(family("Evil", "/Users/alice/Library/Evil/agent")));
    ASSERT_EQ(bus().call(helperCall("GardwellVersionWithReply")).type(),
              QDBusMessage::ReplyMessage);
    // nobody's checks are never answered: one scan, then more moves than the bus lets one
    // connection wait for.
    ASSERT_TRUE(m_helper.authority().hangActions(ActivatedHelper::scanAndMoveRights()));
    BusPeerProcess scan({"call-helper", "1", "ScanFiles"}, otherUid);
    ASSERT_EQ(scan.waitForLine(), "sent");
    constexpr int floodSize = 300;
    BusPeerProcess flood({"call-helper", QString::number(floodSize), "MoveFilesToQuarantine"},
                         otherUid);
    ASSERT_EQ(flood.waitForLine(), "sent");
    for (int i = 0; i < floodSize; ++i)
        ASSERT_EQ(flood.waitForLine(), XPCProtocols::AccessDeniedError) << i;

    // Root's checks are answered: the scan slot is free and the helper's bus connection is not
    // out of pending replies.
    ASSERT_TRUE(m_helper.authority().hangActions({}));
    const QDBusMessage scanned = scanAsRoot();
    ASSERT_EQ(scanned.type(), QDBusMessage::ReplyMessage) << scanned.errorMessage().toStdString();
    EXPECT_EQ(scanned.arguments().value(0), QVariant(true));
    const QString folder = m_mac.makeFolder("/var/root/.Trash/Tessaly Removals");
    const QDBusMessage moved = bus().call(helperCall(
        "MoveFilesToQuarantine",
        {QStringList {m_agent}, folder, ProtocolCoding::encodeLoginItems({}), QByteArray()}));
    ASSERT_EQ(moved.type(), QDBusMessage::ReplyMessage) << moved.errorMessage().toStdString();
    EXPECT_TRUE(moved.arguments().value(1).toStringList().isEmpty());
    EXPECT_TRUE(QFile::exists(folder + "/agent"));
}

TEST_F(GardwellServiceTest, AnotherUidCannotMakeRootReadWriteOrMoveAnotherUsersFiles)
{
    // carol (uid 4242) has her own rules, log and removal folder; alice's files are root's.
    const QString carol = m_mac.makeFolder("/Users/carol");
    const QString carolsRules = carol + "/Library/Application Support/Tessaly/signatures.ref";
    RuleFileWriter::write(carolsRules, rules(family("Evil", "/Users/alice/Library/Evil/agent")));
    const QString carolsLog = QFileInfo(carolsRules).path() + "/log.txt";
    const QString removals = m_mac.makeFolder("/Users/carol/.Trash/Tessaly Removals");
    QProcess::execute("chown", {"-R", QStringLiteral("%1:%1").arg(otherUid), carol});
    RuleFileWriter::write(m_rules, rules(family("Evil", "/Users/alice/Library/Evil/agent")));
    ::chmod(QFile::encodeName(m_rules).constData(), 0600);
    const QString bobsFile = m_mac.writeFile("/Users/bob/Documents/private", "bob's");

    // Started by root's call, so her calls never wait for the activation.
    ASSERT_EQ(bus().call(helperCall("GardwellVersionWithReply")).type(),
              QDBusMessage::ReplyMessage);
    // Root's 0600 rule file is not read for her; a log she cannot write is not written.
    QString answer = scanAs(otherUid, m_rules, carolsLog);
    EXPECT_TRUE(answer.contains("boolean false")) << answer.toStdString();
    answer = scanAs(otherUid, carolsRules, m_mac.path("/Users/bob/log.txt"));
    EXPECT_TRUE(answer.contains("boolean true")) << answer.toStdString();
    EXPECT_FALSE(QFile::exists(m_mac.path("/Users/bob/log.txt")));
    QFile::link(bobsFile, carol + "/linked-log.txt");
    answer = scanAs(otherUid, carolsRules, carol + "/linked-log.txt");
    EXPECT_TRUE(answer.contains("boolean true")) << answer.toStdString();
    QFile bobs(bobsFile);
    ASSERT_TRUE(bobs.open(QIODevice::ReadOnly));
    EXPECT_EQ(bobs.readAll(), QByteArray("bob's"));

    // Her own log is written as her.
    answer = scanAs(otherUid, carolsRules, carolsLog);
    ASSERT_TRUE(answer.contains("boolean true")) << answer.toStdString();
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(carolsLog).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, otherUid);

    // Moves: only what her scan reported, only into her own folder.
    answer = moveAs(otherUid, {m_agent}, m_mac.path("/Users/bob"));
    EXPECT_TRUE(answer.contains(m_agent)) << answer.toStdString();
    EXPECT_TRUE(QFile::exists(m_agent));
    answer = moveAs(otherUid, {bobsFile, m_agent}, removals);
    EXPECT_TRUE(answer.contains(bobsFile)) << answer.toStdString();
    EXPECT_FALSE(answer.contains(m_agent)) << answer.toStdString();
    EXPECT_TRUE(QFile::exists(bobsFile));
    EXPECT_TRUE(QFile::exists(removals + "/agent"));
}

// Whether a thread of the process waits for a FUSE file system's answer.
// True when a thread of the process or of one of its children (the helper's scan workers) waits
// on a FUSE file system.
bool waitsOnFuse(uint pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile wchan(tasks.filePath(task + "/wchan"));
        if (wchan.open(QIODevice::ReadOnly) && wchan.readAll().startsWith("fuse"))
            return true;
        QFile children(tasks.filePath(task + "/children"));
        children.open(QIODevice::ReadOnly);
        for (const QByteArray &child : children.readAll().split(' ')) {
            if (!child.trimmed().isEmpty() && waitsOnFuse(child.trimmed().toUInt()))
                return true;
        }
    }
    return false;
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(GardwellServiceTest, AUsersStalledLogHoldsNoOtherRequestAndEachLineGoesToItsCallersLog)
{
    const QString carol = m_mac.makeFolder("/Users/carol");
    const QString carolsRules = carol + "/Library/Application Support/Tessaly/signatures.ref";
    RuleFileWriter::write(carolsRules, rules(family("Hers", "/Users/carol/Library/Hers")));
    const QString carolsLog = carol + "/log.txt";
    const QString carolsMount = m_mac.makeFolder("/Users/carol/Stalled");
    QProcess::execute("chown", {"-R", QStringLiteral("%1:%1").arg(otherUid), carol});
    RuleFileWriter::write(m_rules, rules(family("Evil", "/Users/alice/Library/Evil/agent")));

    // Root's scan reports the agent, then carol scans: hers is the last log named. Root's move
    // of the agent, gone meanwhile, fails and says so in root's log alone.
    const QDBusMessage scanned = scanAsRoot();
    ASSERT_EQ(scanned.arguments().value(0), QVariant(true)) << scanned.errorMessage().toStdString();
    const QString answer = scanAs(otherUid, carolsRules, carolsLog);
    ASSERT_TRUE(answer.contains("boolean true")) << answer.toStdString();
    ASSERT_TRUE(QFile::remove(m_agent));
    const qsizetype scanLines = contentsOf(m_log).count(m_agent.toUtf8());
    QDBusMessage moved = moveAsRoot({m_agent});
    ASSERT_EQ(moved.type(), QDBusMessage::ReplyMessage) << moved.errorMessage().toStdString();
    EXPECT_EQ(moved.arguments().value(1).toStringList(), QStringList {m_agent});
    EXPECT_EQ(contentsOf(m_log).count(m_agent.toUtf8()), scanLines + 1);
    EXPECT_FALSE(contentsOf(carolsLog).contains(m_agent.toUtf8()));

    // Her next scan's log lies on her own file system, which never answers: that scan waits on
    // it, and root's move is answered meanwhile.
    QProcess herScan;
    auto stalled = std::make_unique<StalledFuseMount>(carolsMount, otherUid);
    if (!stalled->mounted())
        GTEST_SKIP() << stalled->why().toStdString();
    startCallAs(herScan, otherUid, "ScanFiles",
                scanArguments(carolsRules, carolsMount + "/log.txt"));
    const uint helperPid = bus().interface()->servicePid(XPCProtocols::GardwellBusName).value();
    ASSERT_TRUE(waitFor([&] { return waitsOnFuse(helperPid); }, 120000));
    moved = moveAsRoot({m_agent});
    ASSERT_EQ(moved.type(), QDBusMessage::ReplyMessage) << moved.errorMessage().toStdString();
    EXPECT_EQ(moved.arguments().value(1).toStringList(), QStringList {m_agent});
    EXPECT_EQ(contentsOf(m_log).count(m_agent.toUtf8()), scanLines + 2);

    // Once her file system is gone, her scan goes on without its log and is answered.
    stalled.reset();
    ASSERT_TRUE(herScan.waitForFinished(120000));
    EXPECT_TRUE(herScan.readAll().contains("boolean true"));
}

TEST_F(GardwellServiceTest, AScanPastItsTimeLimitFreesTheSlotForAnotherUsersScan)
{
    // carol's rules name a path on her own file system, which never answers: her own scan enters
    // it and is held there.
    const QString carol = m_mac.makeFolder("/Users/carol");
    const QString carolsRules = carol + "/Library/Application Support/Tessaly/signatures.ref";
    RuleFileWriter::write(carolsRules, rules(family("Hers", "/Users/carol/Stalled/agent")));
    const QString carolsMount = m_mac.makeFolder("/Users/carol/Stalled");
    QProcess::execute("chown", {"-R", QStringLiteral("%1:%1").arg(otherUid), carol});
    RuleFileWriter::write(m_rules, rules(family("Evil", "/Users/alice/Library/Evil/agent")));
    const StalledFuseMount stalled(carolsMount, otherUid);
    if (!stalled.mounted())
        GTEST_SKIP() << stalled.why().toStdString();

    m_mac.setProductSetting("Helper/ScanTimeLimit", 1);
    const QString hers = scanAs(otherUid, carolsRules, carol + "/log.txt");
    EXPECT_TRUE(hers.contains("boolean false")) << hers.toStdString();

    // Her file system still never answers; root's scan right after is served and finds the agent.
    m_mac.setProductSetting("Helper/ScanTimeLimit", 3600);
    const QDBusMessage scanned = scanAsRoot();
    ASSERT_EQ(scanned.type(), QDBusMessage::ReplyMessage) << scanned.errorMessage().toStdString();
    EXPECT_EQ(scanned.arguments().value(0), QVariant(true));
    const auto groups = ProtocolCoding::decodeGroups(scanned.arguments().value(1).toByteArray(),
                                                     DetectionClassSets::groupClasses(), nullptr);
    ASSERT_TRUE(groups.has_value());
    EXPECT_EQ(groups->size(), 1);
}

TEST_F(GardwellServiceTest, AUsersFloodsFromOneConnectionLeaveAnotherUsersMoveAnswered)
{
    // nobody's flood of calls begins before the helper runs (its first call starts it, the bus
    // holds the next ones until it is up); a flood of cancels joins it; both go on while root
    // asks for a move.
    BusPeerProcess flood({"flood-helper"}, otherUid);
    ASSERT_EQ(flood.waitForLine(), "flooding");
    ASSERT_TRUE(waitFor([] {
        return bus().interface()->isServiceRegistered(XPCProtocols::GardwellBusName).value();
    }));
    BusPeerProcess cancels({"flood-helper", "cancels"}, otherUid);
    ASSERT_EQ(cancels.waitForLine(), "flooding");
    const QString folder = m_mac.makeFolder("/var/root/.Trash/Tessaly Removals");
    // A guard within the harness's limit, not a measurement.
    const QDBusMessage moved
        = bus().call(helperCall("MoveFilesToQuarantine",
                                {QStringList {m_agent}, folder,
                                 ProtocolCoding::encodeLoginItems({}), QByteArray()}),
                     QDBus::Block, 240000);
    ASSERT_EQ(moved.type(), QDBusMessage::ReplyMessage) << moved.errorMessage().toStdString();
    EXPECT_EQ(moved.arguments().value(1).toStringList(), QStringList {m_agent})
        << "answered: no scan reported the file";
    EXPECT_EQ(flood.waitForExit(0), -1) << "the flood still runs";
    EXPECT_EQ(cancels.waitForExit(0), -1) << "the cancels still come";
}
TEST_F(GardwellServiceTest, CancelsFromConnectionsThatCloseAtOnceLeaveAnotherUsersMoveAnswered)
{
    ASSERT_EQ(bus().call(helperCall("GardwellVersionWithReply")).type(),
              QDBusMessage::ReplyMessage);
    // Each batch of cancels comes from a new connection of nobody's, gone before the helper
    // reads them.
    std::vector<std::unique_ptr<BusPeerProcess>> floods;
    for (int i = 0; i < 3; ++i) {
        floods.push_back(std::make_unique<BusPeerProcess>(
            QStringList {"flood-helper", "fresh-cancels"}, otherUid));
        ASSERT_EQ(floods.back()->waitForLine(), "flooding");
    }
    const QString folder = m_mac.makeFolder("/var/root/.Trash/Tessaly Removals");
    // A guard within the harness's limit, not a measurement.
    const QDBusMessage moved
        = bus().call(helperCall("MoveFilesToQuarantine",
                                {QStringList {m_agent}, folder,
                                 ProtocolCoding::encodeLoginItems({}), QByteArray()}),
                     QDBus::Block, 240000);
    ASSERT_EQ(moved.type(), QDBusMessage::ReplyMessage) << moved.errorMessage().toStdString();
    EXPECT_EQ(moved.arguments().value(1).toStringList(), QStringList {m_agent});
    for (const auto &flood : floods)
        EXPECT_EQ(flood->waitForExit(0), -1) << "the cancels still come";
}

// Peak resident memory of a process in kB (VmHWM), or -1.
qint64 peakResidentKb(uint pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

TEST_F(GardwellServiceTest, FloodsOfCancelsAndRequestsLeaveTheHelpersMemoryBounded)
{
    ASSERT_EQ(bus().call(helperCall("GardwellVersionWithReply")).type(),
              QDBusMessage::ReplyMessage);
    const uint helperPid = bus().interface()->servicePid(XPCProtocols::GardwellBusName).value();
    const qint64 before = peakResidentKb(helperPid);
    ASSERT_GT(before, 0);
    // Cancels from connections gone at once (each sender a name the helper never saw), cancels
    // from one connection and refused calls: 100,000 of each kind at least.
    std::vector<std::unique_ptr<BusPeerProcess>> floods;
    for (const QStringList &kind : {QStringList {"fresh-cancels"}, QStringList {"fresh-cancels"},
                                    QStringList {"cancels"}, QStringList {}}) {
        floods.push_back(
            std::make_unique<BusPeerProcess>(QStringList {"flood-helper"} + kind, otherUid));
    }
    for (const auto &flood : floods) {
        ASSERT_EQ(flood->waitForLine(), "flooding");
        ASSERT_EQ(flood->waitForLine(240000), "flooded");
    }
    // Kept names and waiting requests are bounded: what the flood adds stays far below what
    // an unbounded cache of 200,000 departed names would hold.
    const qint64 after = peakResidentKb(helperPid);
    if (!underSanitizers)
        EXPECT_LT(after - before, 48 * 1024) << before << " kB before, " << after << " kB after";
    const QDBusMessage version
        = bus().call(helperCall("GardwellVersionWithReply"), QDBus::Block, 240000);
    EXPECT_EQ(version.type(), QDBusMessage::ReplyMessage) << version.errorMessage().toStdString();
}

// Five users flood the helper with 1 MiB requests, more than its queue holds in all, each
// keeping a batch of them ahead of the helper; root's small calls are taken in and answered.
TEST_F(GardwellServiceTest, AnotherUsersSmallCallIsAnsweredWhileOthersFloodWithLargeOnes)
{
    std::vector<std::unique_ptr<BusPeerProcess>> floods;
    for (const uint uid : {1u, 2u, 3u, 4u, otherUid})
        floods.push_back(
            std::make_unique<BusPeerProcess>(QStringList {"flood-helper", "large"}, uid));
    // A guard within the harness's limit, not a measurement.
    for (const auto &flood : floods)
        ASSERT_EQ(flood->waitForLine(240000), "flooding");
    BusConnection helper(BusConnection::Bus::System, XPCProtocols::GardwellBusName);
    QObject context;
    int answered = 0;
    QStringList errors;
    for (int call = 0; call < 8; ++call) {
        bool done = false;
        ASSERT_TRUE(helper.call(XPCProtocols::GardwellPath, XPCProtocols::GardwellInterface,
                                "GardwellVersionWithReply", {}, &context,
                                [&](const QDBusMessage &reply) {
                                    done = true;
                                    if (reply.type() == QDBusMessage::ReplyMessage)
                                        ++answered;
                                    else
                                        errors.append(reply.errorName());
                                }));
        ASSERT_TRUE(runEventsUntil([&] { return done; }, 240000));
    }
    EXPECT_EQ(answered, 8) << errors.join(", ").toStdString();
}
} // namespace
