// The port map: its lines and warnings, edits that keep everything else, and the order in which a
// COM name is looked up (environment, user map, system map, automatic numbering).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include "Discovery.h"
#include "FakeMachine.h"
#include "PortMap.h"
#include "PortMapFile.h"
#include "ScopedEnv.h"
#include "Target.h"

namespace {

using zelnet::test::FakeMachine;
using zelnet::test::ScopedEnv;
using zelnet_ports::PortMapFile;
using zelnet_ports::Resolve;
using zelnet_ports::Source;

QStringList WarningTexts(const PortMapFile& map) {
  QStringList texts;
  for (const auto& w : map.Warnings()) texts << w.Text();
  return texts;
}

TEST(PortMapFile, ReadsEntriesAndWarnsOncePerBadLineNamingFileAndLine) {
  const PortMapFile map =
      PortMapFile::Parse(QStringLiteral("/etc/zelnet/ports.conf"),
                         "# validators on the bench\n"
                         "\n"
                         "COM1 = /dev/serial/by-id/usb-FTDI_A10K4Z3B-if00-port0\n"
                         "  com2=/dev/ttyUSB1   # the left socket\r\n"
                         "COM3 /dev/ttyUSB2\n"
                         "COM9 = /dev/ttyUSB3\n"
                         "baud = 9600\n"
                         "COM1 = /dev/ttyUSB7\n"
                         "COM4 = ttyUSB0\n"
                         "COM5 =   \n"
                         "COM 6 = /dev/ttyS0\n"
                         "COM7 = rfc2217://bench-pi:3001\n"
                         "COM8 = tcp://bench-pi\n");
  EXPECT_EQ(map.Target(1), "/dev/serial/by-id/usb-FTDI_A10K4Z3B-if00-port0");
  int line = 0;
  EXPECT_EQ(map.Target(2, &line), "/dev/ttyUSB1");
  EXPECT_EQ(line, 4);
  EXPECT_EQ(map.Target(3), "");
  EXPECT_EQ(map.Target(4), "");
  EXPECT_EQ(map.Target(5), "");
  EXPECT_EQ(map.Target(6), "");
  EXPECT_EQ(map.Target(7), "rfc2217://bench-pi:3001");
  EXPECT_EQ(map.Target(8), "");
  const QStringList warnings = WarningTexts(map);
  ASSERT_EQ(warnings.size(), 8) << warnings.join('\n').toStdString();
  EXPECT_EQ(warnings[0], "/etc/zelnet/ports.conf:5: not COM<n> = TARGET, line skipped");
  EXPECT_EQ(warnings[1],
            "/etc/zelnet/ports.conf:6: unknown key \"COM9\" (the keys are COM1 to COM8), line "
            "skipped");
  EXPECT_TRUE(warnings[2].startsWith("/etc/zelnet/ports.conf:7: unknown key \"baud\""));
  EXPECT_EQ(warnings[3],
            "/etc/zelnet/ports.conf:8: COM1 is named again (first on line 3), line skipped");
  EXPECT_TRUE(warnings[4].startsWith("/etc/zelnet/ports.conf:9: COM4: bad target \"ttyUSB0\""));
  EXPECT_EQ(warnings[5], "/etc/zelnet/ports.conf:10: COM5 has no target, line skipped");
  EXPECT_TRUE(warnings[6].startsWith("/etc/zelnet/ports.conf:11: not COM<n>"));
  EXPECT_TRUE(warnings[7].startsWith("/etc/zelnet/ports.conf:13: COM8: bad target"));
}

TEST(PortMapFile, EditsKeepCommentsAndOtherLines) {
  const QByteArray original =
      "# Bench 3\n"
      "COM1 = /dev/ttyUSB0  # left validator\n"
      "\n"
      "# COM2 = /dev/ttyS1 (no longer there)\n"
      "COM3 = /dev/ttyUSB2\n"
      "COM9 = kept as it is\n"
      "COM1 = /dev/ttyUSB9\n";
  PortMapFile map = PortMapFile::Parse(QStringLiteral("ports.conf"), original);

  map.Set(1, QStringLiteral("/dev/serial/by-id/usb-X-if00-port0"));
  map.Set(2, QStringLiteral("rfc2217://bench-pi:3002"));
  EXPECT_TRUE(map.Unset(3));
  EXPECT_FALSE(map.Unset(5));
  EXPECT_EQ(map.Contents(),
            "# Bench 3\n"
            "COM1 = /dev/serial/by-id/usb-X-if00-port0  # left validator\n"
            "\n"
            "# COM2 = /dev/ttyS1 (no longer there)\n"
            "COM9 = kept as it is\n"
            "COM2 = rfc2217://bench-pi:3002\n");
  // Unset takes every line of the port, so a line skipped as a duplicate cannot come back.
  PortMapFile twice = PortMapFile::Parse(QStringLiteral("p"), "COM4 = /dev/a\nCOM4 = /dev/b");
  twice.Unset(4);
  EXPECT_EQ(twice.Contents(), "");
  EXPECT_EQ(twice.Target(4), "");

  // Saved and read back: the same map, its folder created.
  QTemporaryDir dir;
  PortMapFile saved = PortMapFile::Parse(dir.filePath("zelnet/ports.conf"), map.Contents());
  QString error;
  ASSERT_TRUE(saved.Save(&error)) << error.toStdString();
  const PortMapFile reread = PortMapFile::Load(dir.filePath("zelnet/ports.conf"));
  EXPECT_EQ(reread.Contents(), map.Contents());
  EXPECT_EQ(reread.Target(2), "rfc2217://bench-pi:3002");
}

// Only a whole map of UTF-8 text is ever written back: a FIFO or a device is not even opened for
// reading (nothing waits on a FIFO without a writer), a map that is not UTF-8 is read for the
// lookups but never saved, and line ends stay as they were.
TEST(PortMapFile, OnlyAMapReadWholeIsEverWrittenBack) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("ports.conf");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  for (const QString& path : {fifo, QStringLiteral("/dev/null")}) {
    PortMapFile map = PortMapFile::Load(path);
    EXPECT_FALSE(map.ReadWhole());
    EXPECT_EQ(WarningTexts(map), QStringList{path + ":0: not a regular file, not read"});
    map.Set(1, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(WarningTexts(map).size(), 1);
    QString error;
    EXPECT_FALSE(map.Save(&error));
    EXPECT_EQ(error,
              "it was not read whole (not a regular file, not read), so it is left as it is");
  }
  EXPECT_FALSE(QFileInfo(fifo).isFile());

  PortMapFile latin =
      PortMapFile::Parse(dir.filePath("latin.conf"), "# B\xe4nk 3\nCOM1 = /dev/a\n");
  EXPECT_EQ(latin.Target(1), "/dev/a");
  EXPECT_EQ(latin.ReadProblem(), "not UTF-8 text");
  EXPECT_FALSE(latin.Save());
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("latin.conf")));

  PortMapFile dos = PortMapFile::Parse(dir.filePath("dos.conf"), "# bench\r\nCOM1 = /dev/a\r\n");
  EXPECT_TRUE(dos.ReadWhole());
  dos.Set(2, QStringLiteral("/dev/b"));
  dos.Set(1, QStringLiteral("/dev/c"));
  EXPECT_EQ(dos.Contents(), "# bench\r\nCOM1 = /dev/c\r\nCOM2 = /dev/b\r\n");

  // A character cut off at the very end is no UTF-8 text either; an editor's byte order mark and
  // a last line ending in '\r' without its line end are written back as they were.
  EXPECT_EQ(PortMapFile::Parse("cut.conf", "COM1 = /dev/a\n# B\xc3").ReadProblem(),
            "not UTF-8 text");
  for (const QByteArray& kept : {QByteArray("\xef\xbb\xbf"
                                            "COM1 = /dev/a\n"),
                                 QByteArray("COM1 = /dev/a\n# end\r")}) {
    PortMapFile map = PortMapFile::Parse("kept.conf", kept);
    EXPECT_TRUE(map.ReadWhole());
    EXPECT_EQ(map.Target(1), "/dev/a");
    EXPECT_EQ(map.Contents(), kept);
    map.Set(2, "/dev/b");
    EXPECT_TRUE(map.Contents().startsWith(kept.left(3)));
  }
  // A byte order mark inside the file (two maps joined) starts no key: the line reads the same
  // before and after an edit that leaves it first in the file.
  PortMapFile joined = PortMapFile::Parse("joined.conf",
                                          "COM1 = /dev/a\n\xef\xbb\xbf"
                                          "COM5 = /dev/e\n");
  EXPECT_TRUE(joined.Warnings().empty());
  EXPECT_EQ(joined.Target(5), "/dev/e");
  joined.Unset(1);
  EXPECT_EQ(PortMapFile::Parse("joined.conf", joined.Contents()).Target(5), "/dev/e");
}

// A target is written only when its line reads back as that target; no target holds a control
// character (a line break would add a line of its own to a map).
TEST(PortMapFile, OnlyTargetsThatReadBackAsThemselvesAreWritten) {
  QString why;
  EXPECT_TRUE(PortMapFile::Holds("gensio:telnet(rfc2217),tcp,bench#3,3001"));
  EXPECT_FALSE(PortMapFile::Holds("gensio:telnet,tcp,bench,3001 #3", &why));
  EXPECT_EQ(why, "a '#' after a blank starts a comment in a port map");
  EXPECT_FALSE(PortMapFile::Holds("/dev/ttyS0 ", &why));
  EXPECT_EQ(why, "a port map keeps no blank at either end of a target");
  for (const char* bad : {"gensio:tcp,a,1\nCOM2 = /dev/ttyUSB9", "/dev/tty\x1b[2J", "/dev/a\x7f",
                          "/dev/\xc2\x9b"
                          "2J"}) {
    EXPECT_FALSE(zelnet_ports::ParseTarget(bad, &why)) << bad;
    EXPECT_EQ(why, "a target holds no control characters");
  }
}

// The machine of these tests: two adapters and a real built-in port, and a user map of its own.
class Lookup : public ::testing::Test {
 protected:
  Lookup() {
    machine.AddUsb("ttyUSB0", "3", "A10K4Z3B");
    machine.AddUsb("ttyUSB1", "2", "");
    machine.AddBuiltin("ttyS0", 4);
    env.Set("ZELNET_PORTS_ROOT", machine.Root().toLocal8Bit());
    env.Set("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    for (int n = 1; n <= 8; ++n) env.Set(("ZELNET_COM" + std::to_string(n)).c_str(), std::nullopt);
    zelnet_ports::SetWarningHandler([this](const QString& text) { warnings << text; });
  }
  ~Lookup() override { zelnet_ports::SetWarningHandler({}); }

  void WriteUserMap(const QByteArray& contents) {
    QDir().mkpath(config.filePath("zelnet"));
    QFile file(config.filePath("zelnet/ports.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
  }

  FakeMachine machine;
  QTemporaryDir config;
  ScopedEnv env;
  QStringList warnings;
};

TEST_F(Lookup, EnvironmentThenUserMapThenSystemMapThenAutomatic) {
  machine.WriteSystemMap("COM1 = /dev/sys1\nCOM2 = /dev/sys2\nCOM3 = /dev/sys3\n");
  WriteUserMap("COM1 = /dev/user1\nCOM2 = /dev/user2\n");
  env.Set("ZELNET_COM1", "/dev/pts/7");

  const auto com1 = Resolve("COM1");
  EXPECT_EQ(com1.target, "/dev/pts/7");
  EXPECT_EQ(com1.source, Source::Environment);
  const auto com2 = Resolve("com2");
  EXPECT_EQ(com2.target, "/dev/user2");
  EXPECT_EQ(com2.source, Source::UserMap);
  EXPECT_EQ(com2.file, config.filePath("zelnet/ports.conf"));
  EXPECT_EQ(com2.line, 2);
  const auto com3 = Resolve("COM3");
  EXPECT_EQ(com3.target, "/dev/sys3");
  EXPECT_EQ(com3.source, Source::SystemMap);
  EXPECT_EQ(com3.file, machine.Root() + "/etc/zelnet/ports.conf");
  // COM4 and on: the machine's ports, none of which a name above reaches, in their order.
  const auto com4 = Resolve("COM4");
  EXPECT_EQ(com4.source, Source::Automatic);
  EXPECT_EQ(com4.target, "/dev/ttyUSB1");  // socket 2 before socket 3
  EXPECT_EQ(Resolve("COM5").target, "/dev/ttyUSB0");
  EXPECT_EQ(Resolve("COM6").target, "/dev/ttyS0");
  EXPECT_EQ(Resolve("COM7").target, "");
  EXPECT_EQ(Resolve("COM7").source, Source::Automatic);

  // Any other name is its own target; the lookup is made again at every call.
  EXPECT_EQ(Resolve("/dev/ttyACM0").target, "/dev/ttyACM0");
  EXPECT_EQ(Resolve("/dev/ttyACM0").source, Source::Literal);
  env.Set("ZELNET_COM1", std::nullopt);
  EXPECT_EQ(Resolve("COM1").target, "/dev/user1");
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST_F(Lookup, AutomaticNumbersSkipPortsANameAlreadyReaches) {
  // With nothing named, the first adapter by socket is COM1.
  EXPECT_EQ(Resolve("COM1").target, "/dev/ttyUSB1");
  // Named by its lasting name in the user map as COM3, that adapter is no longer numbered
  // automatically: COM1 and COM2 go to the others, and no device has two names.
  WriteUserMap("COM3 = /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n");
  EXPECT_EQ(Resolve("COM1").target, "/dev/ttyUSB0");
  EXPECT_EQ(Resolve("COM2").target, "/dev/ttyS0");
  EXPECT_EQ(Resolve("COM3").source, Source::UserMap);
  EXPECT_EQ(Resolve("COM4").target, "");
}

// A name for an adapter may be a link to a link to it (a user's alias of its by-id name): it is
// still that adapter, which then gets no second, automatic COM name.
TEST_F(Lookup, AnAliasReachingAnAdapterThroughAChainOfLinksIsThatAdapter) {
  machine.Dir("/home/op/bench");
  machine.Link("/home/op/bench/left",
               "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K4Z3B-if00-port0");
  machine.Link("/home/op/bench/validator", "/home/op/bench/left");
  WriteUserMap("COM3 = /home/op/bench/validator\n");
  EXPECT_EQ(Resolve("COM1").target, "/dev/ttyUSB1");
  EXPECT_EQ(Resolve("COM2").target, "/dev/ttyS0");
  EXPECT_EQ(Resolve("COM4").target, "");
  const std::vector<zelnet_ports::Adapter> adapters = zelnet_ports::DiscoverPorts();
  const zelnet_ports::Adapter* a =
      zelnet_ports::FindAdapter(adapters, QStringLiteral("/home/op/bench/validator"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->kernelName, "ttyUSB0");
}

// The test root is taken only from a folder of this user that no one else can write to: a tree
// others can write to is ignored, with a warning, and its system map and devices name nothing.
TEST_F(Lookup, ARootOthersCanWriteToIsIgnoredWithAWarning) {
  machine.WriteSystemMap("COM2 = /dev/planted\n");
  EXPECT_EQ(Resolve("COM2").target, "/dev/planted");
  ASSERT_TRUE(QFile::setPermissions(machine.Root(), QFile::Permissions(0x7777)));
  const zelnet_ports::Resolution r = Resolve("COM2");
  EXPECT_NE(r.target, "/dev/planted");
  EXPECT_NE(r.target, "/dev/ttyUSB0");
  EXPECT_EQ(zelnet_ports::SystemMapPath(), "/etc/zelnet/ports.conf");
  ASSERT_FALSE(warnings.isEmpty());
  EXPECT_EQ(warnings.back(), QStringLiteral("ZELNET_PORTS_ROOT=%1 is ignored: others can write "
                                            "to it (mode 0777); the machine's own ports and "
                                            "system map are used")
                                 .arg(machine.Root()));
  QFile::setPermissions(machine.Root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(Lookup, AMapsWarningsGoOutOncePerLineAndNeverStopTheLookup) {
  WriteUserMap("COM1 = /dev/user1\nCOM1 = /dev/again\nnonsense\n");
  machine.WriteSystemMap("COM2 = not-a-path\n");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Resolve("COM1").target, "/dev/user1");
    EXPECT_EQ(Resolve("COM2").source, Source::Automatic);
  }
  ASSERT_EQ(warnings.size(), 3) << warnings.join('\n').toStdString();
  EXPECT_TRUE(warnings[0].startsWith(config.filePath("zelnet/ports.conf") + ":2: "));
  EXPECT_TRUE(warnings[1].startsWith(config.filePath("zelnet/ports.conf") + ":3: "));
  EXPECT_TRUE(warnings[2].startsWith(machine.Root() + "/etc/zelnet/ports.conf:1: "));
}

}  // namespace
