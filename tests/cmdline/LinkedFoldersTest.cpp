// Folders kavo writes into, reached through links: root's link in a folder only root may write
// and the running user's own link are followed (a home behind /home -> var/home, /var/run ->
// /run); anyone else's link, or one in a folder others may write, is refused and named.
#include "KavoTestSupport.h"
#include "OwnedFolder.h"

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr uid_t nobody = 65534;
constexpr uid_t stranger = 4321;

class LinkedFoldersTest : public KavoMachineTest
{
protected:
    void SetUp() override
    {
        KavoMachineTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "links of other users are made as root";
        ASSERT_TRUE(tree.isValid());
        base = QFileInfo(tree.path()).canonicalFilePath();
        ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0755), 0);
    }

    QString folder(const QString &relative, uid_t owner = 0, mode_t mode = 0755) const
    {
        return makeOwnedFolder(base + '/' + relative, owner, mode);
    }
    void link(const QString &target, const QString &relative, uid_t owner = 0) const
    {
        const QByteArray path = QFile::encodeName(base + '/' + relative);
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), path.constData()), 0);
        ASSERT_EQ(::lchown(path.constData(), owner, owner), 0);
    }

    // A copy of kavo whose bundle holds a rule file, as a release's does: the user's first run
    // installs it into their data folder.
    QString kavoWithBundledRules() const
    {
        const QString bin = folder("program/bin");
        const QString resources = folder("program/share/tessaly/strings");
        const QString built = QFileInfo(kavoProgram).absolutePath() + "/../share/tessaly/strings";
        for (const QString &name : QDir(built).entryList(QDir::Files))
            EXPECT_TRUE(QFile::copy(built + '/' + name, resources + '/' + name));
        const QString rules = QFileInfo(resources).path() + "/signatures.ref";
        RuleFileWriter::write(
            rules,
            RuleFileWriter::document(QStringLiteral("<adware name=\"Evil\"><item type=\"path\">"
                                                    "/Library/Evil/agent</item></adware>")));
        EXPECT_EQ(::chmod(QFile::encodeName(rules).constData(), 0644), 0);
        EXPECT_TRUE(QFile::copy(kavoProgram, bin + "/kavo"));
        return bin + "/kavo";
    }

    // The user's home behind root's link /home -> var/home, as some systems have it.
    QString homeBehindRootsLink() const
    {
        const QString home = folder("var/home/user", nobody);
        link("var/home", "home");
        return home;
    }

    QTemporaryDir tree;
    QString base;
};
} // namespace

TEST_F(LinkedFoldersTest, RootsSnapshotGoesThroughRootsOwnLinkOnly)
{
    // As /var/run -> ../run, beside links of another user and of root in a folder anyone writes.
    const QString run = folder("run");
    folder("var");
    link("../run", "var/run");
    link("../run", "var/spool", nobody);
    folder("var/shared", 0, 01777);
    link("../../run", "var/shared/run");
    struct Row
    {
        QString path;
        QString refusal; // empty: written into run
    } rows[] = {
        {base + "/var/run/snapshot.txt", {}},
        {base + "/var/spool/spooled.txt",
         base + "/var/spool is a link of uid 65534, not root's: it is not followed"},
        {base + "/var/shared/run/shared.txt",
         base + "/var/shared/run is a link in a folder other users may write: it is not followed"},
    };
    for (const Row &row : rows) {
        const KavoOutput result = kavo({"snapshot", "-path", row.path});
        const QString name = QFileInfo(row.path).fileName();
        if (row.refusal.isEmpty()) {
            EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
            EXPECT_TRUE(QFileInfo(run + '/' + name).isFile()) << name.toStdString();
        } else {
            EXPECT_EQ(result.exitCode, 2) << name.toStdString();
            EXPECT_TRUE(result.err.contains(row.refusal)) << result.err.toStdString();
            EXPECT_FALSE(QFileInfo::exists(run + '/' + name)) << name.toStdString();
        }
    }
}

TEST_F(LinkedFoldersTest, AUsersHomeBehindRootsLinkHoldsTheirRules)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString program = kavoWithBundledRules();
    if (!nobodyMayRun(program, base, environment))
        GTEST_SKIP() << "nobody cannot run " << qPrintable(program);
    // In the home the user's own link and a link another user left there, both to folders of the
    // user's.
    const QString home = homeBehindRootsLink();
    const QString own = folder("var/home/user/own", nobody);
    link(own, "var/home/user/mine", nobody);
    const QString left = folder("var/home/user/left", nobody);
    link(left, "var/home/user/theirs", stranger);
    struct Row
    {
        QString dataHome;
        QString rules; // where the rules land; empty: refused
    } rows[] = {
        {base + "/home/user/.local/share", home + "/.local/share/Tessaly/signatures.ref"},
        {base + "/home/user/mine/share", own + "/share/Tessaly/signatures.ref"},
        {base + "/home/user/theirs/share", {}},
    };
    // The test's own settings file lies in root's private folder: the user runs with none.
    environment.insert("TESSALY_CONFIG", base + "/no-settings.conf");
    for (const Row &row : rows) {
        environment.insert("HOME", base + "/home/user");
        environment.insert("XDG_DATA_HOME", row.dataHome);
        environment.insert("XDG_CACHE_HOME", row.dataHome + "/cache");
        const QStringList line = asNobody(program, {"version"});
        const KavoOutput result = runBounded(home, line.first(), line.mid(1), environment, 60000);
        const std::string name = row.dataHome.toStdString();
        EXPECT_EQ(result.exitCode, 0) << name << "\n" << result.err.toStdString();
        if (!row.rules.isEmpty()) {
            EXPECT_TRUE(result.out.contains("Rules version:\t1.0.42\n"))
                << name << "\n"
                << result.out.toStdString();
            EXPECT_TRUE(QFileInfo(row.rules).isFile()) << name;
        } else {
            // The bundle's own rules are read where the data folder cannot be reached.
            EXPECT_TRUE(result.out.contains("Rules version:\t1.0.42\n"))
                << result.out.toStdString();
            EXPECT_TRUE(result.err.contains(
                home
                + "/theirs is a link of uid 4321, not root's nor uid 65534's: it is not "
                  "followed"))
                << result.err.toStdString();
            EXPECT_EQ(QDir(left).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList())
                << "nothing is made through another user's link";
        }
    }
}

// With no disk named nothing is a scanned disk: the user's own files behind root's link are read
// as they were written, and rules newer than the bundle's stay.
TEST_F(LinkedFoldersTest, WithNoDiskNamedAUsersRulesBehindRootsLinkAreReadAndKept)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString program = kavoWithBundledRules();
    if (!nobodyMayRun(program, base, environment))
        GTEST_SKIP() << "nobody cannot run " << qPrintable(program);
    const QString home = homeBehindRootsLink();
    const QString rules = home + "/.local/share/Tessaly/signatures.ref";
    RuleFileWriter::write(rules,
                          RuleFileWriter::document(QStringLiteral("<adware name=\"Newer\"><item "
                                                                  "type=\"path\">/Library/Newer"
                                                                  "</item></adware>"))
                              .replace("1.0.42", "1.0.43"));
    for (const QString &made :
         {home + "/.local", home + "/.local/share", QFileInfo(rules).path(), rules})
        ASSERT_EQ(::chown(QFile::encodeName(made).constData(), nobody, nobody), 0);
    const QByteArray stored = RuleFileWriter::bytes(rules);
    environment.remove("TESSALY_ROOT");
    environment.insert("TESSALY_CONFIG", base + "/no-settings.conf");
    environment.insert("HOME", base + "/home/user");
    environment.insert("XDG_DATA_HOME", base + "/home/user/.local/share");
    environment.insert("XDG_CACHE_HOME", base + "/home/user/.cache");
    const QStringList line = asNobody(program, {"version"});
    for (int run = 0; run < 2; ++run) {
        const KavoOutput result = runBounded(home, line.first(), line.mid(1), environment, 60000);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_TRUE(result.out.contains("Rules version:\t1.0.43\n")) << result.out.toStdString();
        EXPECT_EQ(RuleFileWriter::bytes(rules), stored) << "run " << run;
    }
}
