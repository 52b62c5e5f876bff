/*
 * Tests of MachineInfo against a made-up host. FakeHost makes a temporary folder the root that
 * HostRoot reads from, and each test writes the /sys, /proc and /etc files it needs under that
 * root before calling MachineInfo. The tests cover how the machine identifier is assembled from
 * its UUID, serial number and MAC address, the error texts used when parts are missing, how
 * versions are derived from the kernel release and os-release, model and virtual-machine
 * detection, how sysctl names are kept inside /proc/sys, and memory figures.
 */
#include "base/MachineInfo.h"

#include "platform/HostRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// A fake host: /sys, /proc and /etc files written into a temporary folder that HostRoot reads.
class FakeHost
{
public:
    // HostRoot's root is shared by the whole process, and the destructor resets it to a null
    // string whatever else set it, so the loops below make one FakeHost per case, one after
    // another.
    FakeHost() { HostRoot::setRoot(m_dir.path()); }
    ~FakeHost() { HostRoot::setRoot(QString()); }

    void write(const QString &systemPath, const QByteArray &content) const
    {
        const QString path = m_dir.path() + systemPath;
        // mkpath creates the missing parent folders so that a deep /sys path can be written in one
        // call. A failed open makes ASSERT_TRUE return from write early.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // An interface as /sys/class/net shows it; physical ones have a device link.
    void addInterface(const QString &name, int index, bool physical, const QByteArray &mac = {},
                      int type = 1) const
    {
        // The interface folder gets ifindex and type files, plus an address file only when a MAC
        // is given.
        const QString folder = "/sys/class/net/" + name;
        write(folder + "/ifindex", QByteArray::number(index) + "\n");
        write(folder + "/type", QByteArray::number(type) + "\n");
        if (!mac.isEmpty())
            write(folder + "/address", mac + "\n");
        if (physical) {
            // A physical interface also gets a device folder holding a vendor file, and a device
            // link in its interface folder that points to that folder.
            write("/sys/devices/pci0000:00/" + name.toUtf8() + "/vendor", "0x8086\n");
            QFile::link(m_dir.path() + "/sys/devices/pci0000:00/" + name,
                        m_dir.path() + folder + "/device");
        }
    }

private:
    QTemporaryDir m_dir;
};
} // namespace

TEST(MachineInfo, Sha1IsUpperCaseHexOfTheUtf8Bytes)
{
    EXPECT_EQ(MachineInfo::SHA1("ABC"), "3C01BDBB26F358BAB27F267924AA2C9A03FCFDB8");
    EXPECT_EQ(MachineInfo::SHA1(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(MachineInfo, IdentifierJoinsUuidSerialAndFirstPhysicalMac)
{
    FakeHost host;
    host.write("/etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    // The length 6 takes in the trailing NUL byte; the expected serial is "SER42" without it.
    host.write("/sys/firmware/devicetree/base/serial-number", QByteArray("SER42", 6)); // NUL-ended
    host.addInterface("lo", 1, false, "00:00:00:00:00:00", 772);
    host.addInterface("wlp3s0", 3, true, "0a:1b:2c:3d:4e:5f");
    host.addInterface("docker0", 2, false, "02:42:ac:11:00:01");
    // lo and docker0 have no device link and are left out. The expected list puts enp0s31f6 (index
    // 2) before wlp3s0 (index 3), and getMACAddress gives the first one's address in upper case.
    host.addInterface("enp0s31f6", 2, true, "aa:bb:cc:dd:ee:ff");

    // The 32 hex digits of machine-id are split 8-4-4-4-12 and upper-cased.
    EXPECT_EQ(MachineInfo::getHardwareUUID(), "01234567-89AB-CDEF-0123-456789ABCDEF");
    EXPECT_EQ(MachineInfo::getSerialNumber(), QString("SER42"));
    EXPECT_EQ(MachineInfo::physicalInterfaces(), QStringList({"enp0s31f6", "wlp3s0"}));
    EXPECT_EQ(MachineInfo::getMACAddress(), "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(MachineInfo::getMachineID(),
              MachineInfo::SHA1("01234567-89AB-CDEF-0123-456789ABCDEF"
                                "SER42"
                                "AA:BB:CC:DD:EE:FF"));
    EXPECT_EQ(MachineInfo::getMacAddress("wlp3s0"), QString("0A:1B:2C:3D:4E:5F"));
    // A name that contains path steps gives no result, as does an interface that does not exist.
    EXPECT_EQ(MachineInfo::getMacAddress("../../etc"), std::nullopt);
    EXPECT_EQ(MachineInfo::getMacAddress("missing0"), std::nullopt);
}

TEST(MachineInfo, IdentifierFallsBackForMissingParts)
{
    FakeHost host;
    // With no files, the UUID is empty and the serial number is absent. The identifier then hashes
    // "" + "(null)" + "if_nametoindex failure".
    EXPECT_EQ(MachineInfo::getHardwareUUID(), "");
    EXPECT_EQ(MachineInfo::getSerialNumber(), std::nullopt);
    EXPECT_EQ(MachineInfo::getMACAddress(), "if_nametoindex failure");
    EXPECT_EQ(MachineInfo::getMachineID(), MachineInfo::SHA1("(null)if_nametoindex failure"));

    host.addInterface("eth0", 2, true, "not-a-mac");
    // An address that does not parse and an interface with no address file each give their own
    // error text.
    EXPECT_EQ(MachineInfo::getMACAddress(), "sysctl msgBuffer failure");
    host.addInterface("eth1", 1, true);
    EXPECT_EQ(MachineInfo::getMACAddress(), "sysctl mgmtInfoBase failure");
}

TEST(MachineInfo, VersionFromKernelRelease)
{
    struct Case
    {
        QByteArray release, build;
        QString withBuild, without;
    };
    const Case cases[] = {
        {"16.1.0", "16B2657", "10.12.1 (16B2657)", "10.12.1"},
        {"13.4.0", "13E28", "10.9.4 (13E28)", "10.9.4"},
        {"15", "15A284", "10.11.x (15A284)", "10.11.x"},
        {"", "", "10.x.x ()", "10.x.x"},
    };
    for (const Case &c : cases) {
        FakeHost host;
        if (!c.release.isEmpty())
            host.write("/proc/sys/kernel/osrelease", c.release + "\n");
        if (!c.build.isEmpty())
            host.write("/proc/sys/kernel/version", c.build + "\n");
        EXPECT_EQ(MachineInfo::getOSVersionInfo(true), c.withBuild) << c.release.constData();
        EXPECT_EQ(MachineInfo::getOSVersionInfo(false), c.without) << c.release.constData();
    }
}

TEST(MachineInfo, OSVersionPrefersOsReleaseAndTheSystemVersionIsTheScannedMachines)
{
    FakeHost host;
    host.write("/proc/sys/kernel/osrelease", "16.1.0\n");
    host.write("/proc/sys/kernel/version", "16B2657\n");
    EXPECT_EQ(MachineInfo::getOSVersion(), "10.12.1");

    // Once /etc/os-release exists, its VERSION_ID "12" is used instead of the kernel release and
    // padded to 12.0.0.
    host.write("/etc/os-release",
               "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
               "(bookworm)\"\nVERSION_ID=\"12\"\n");
    EXPECT_EQ(MachineInfo::getOSVersion(), "12.0.0");
    // This host is never described as the Mac.
    EXPECT_EQ(MachineInfo::getSystemVersion(), "Version unknown");
}

TEST(MachineInfo, ModelAndVirtualMachine)
{
    struct Case
    {
        QByteArray model;
        QString expectedModel;
        bool vm;
    };
    const Case cases[] = {
        {"", "Apple Computer", false},
        {"VMware Virtual Platform", "VMware Virtual Platform", true},
        {"Parallels ARM Virtual Machine", "Parallels ARM Virtual Machine", true},
        {"ThinkPad X1 (vmware inside)", "ThinkPad X1 (vmware inside)", false},
    };
    for (const Case &c : cases) {
        FakeHost host;
        if (!c.model.isEmpty())
            host.write("/sys/class/dmi/id/product_name", c.model + "\n");
        EXPECT_EQ(MachineInfo::getMachineModel(), c.expectedModel);
        EXPECT_EQ(MachineInfo::isRunningVM(), c.vm) << c.model.constData();
    }
}

TEST(MachineInfo, SysCtlNamesStayInsideProcSys)
{
    FakeHost host;
    host.write("/proc/sys/kernel/ostype", "Linux\n");
    host.write("/etc/passwd", "secret\n");
    // "kern.ostype" is read from /proc/sys/kernel/ostype. A name with path steps gives nothing
    // even though that file exists, and so does "kern", which names a folder.
    EXPECT_EQ(MachineInfo::sysCtlValue("kern.ostype"), "Linux");
    EXPECT_EQ(MachineInfo::sysCtlValue("kern.nosuch"), "");
    EXPECT_EQ(MachineInfo::sysCtlValue("../../etc.passwd"), "");
    EXPECT_EQ(MachineInfo::sysCtlValue("kern"), "");
}

TEST(MachineInfo, MemoryFiguresFromMeminfo)
{
    FakeHost host;
    host.write("/proc/meminfo",
               "MemTotal:       16000 kB\nMemFree:         1000 kB\nInactive:         500 kB\n");
    const MemInfo info = MachineInfo::getSystemMemoryInfo();
    // meminfo values are in kB and are multiplied by 1024. The expected used figure is MemFree
    // plus Inactive: 1000 + 500 = 1500 kB.
    EXPECT_EQ(info.physMem, 16000 * 1024);
    EXPECT_EQ(info.free, 1000 * 1024);
    EXPECT_EQ(info.used, 1500 * 1024);
}

TEST(NetworkCardInfo, DictionaryAndText)
{
    NetworkCardInfo card;
    card.ifaceName = card.desc = "en0";
    card.ipAddresses = {"192.168.1.20"};
    // With an empty macAddress the dictionary has no mac_address key at all.
    EXPECT_FALSE(card.dictionary().contains("mac_address"));
    EXPECT_EQ(card.dictionary().value("description").toString(), "en0");

    card.macAddress = "0A:1B:2C:3D:4E:5F";
    EXPECT_EQ(card.dictionary().value("mac_address").toString(), "0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(card.dictionary().value("ips").toStringList(), QStringList {"192.168.1.20"});
    // toString joins the description, "MAC:" with the address, and the IPs with '-'.
    EXPECT_EQ(card.toString(), "en0-MAC:0A:1B:2C:3D:4E:5F-192.168.1.20");
}
