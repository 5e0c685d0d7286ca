// zelnet-ports as a user runs it: against a temporary XDG_CONFIG_HOME and a fake device tree,
// its table and exit status, the adapters, edits of the user's and the system's map, and the
// diagnosis of a port an unprivileged user may not open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "FakeMachine.h"
#include "ProgramRun.h"
#include "PtyPeer.h"

namespace {

using zelnet::test::FakeMachine;

using ToolRun = zelnet::test::ProgramRun;

class Tool : public ::testing::Test {
 protected:
  Tool() {
    QFile::setPermissions(config.path(),
                          QFile::permissions(config.path()) | QFile::ReadOther | QFile::ExeOther);
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert("ZELNET_PORTS_ROOT", machine.Root());
    for (int n = 1; n <= 8; ++n) env.remove(QStringLiteral("ZELNET_COM%1").arg(n));
  }

  ToolRun Start(const QStringList& args, const QString& program = ZELNET_PORTS_TOOL,
                const QStringList& before = {}) {
    return zelnet::test::RunProgram(program, before + args, env);
  }

  QString UserMap() const { return config.filePath("zelnet/ports.conf"); }
  void WriteUserMap(const QByteArray& contents) {
    QDir().mkpath(config.filePath("zelnet"));
    QFile file(UserMap());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
  }
  QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
  }

  FakeMachine machine;
  QTemporaryDir config;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

TEST_F(Tool, TheTableGivesTargetSourceAndStateAndTheExitStatusSaysWhetherAllAreUsable) {
  zelnet::test::PtyPeer fromEnv, fromSystemMap;
  env.insert("ZELNET_COM1", QString::fromStdString(fromEnv.SlavePath()));
  WriteUserMap("# bench\nCOM2 = /dev/serial/by-id/usb-unplugged-if00-port0\nCOM6 = \n");
  machine.WriteSystemMap(QByteArray("COM2 = /dev/ttyS7\nCOM3 = ") +
                         fromSystemMap.SlavePath().c_str() + "\nCOM5 = rfc2217://127.0.0.1:1\n");

  const ToolRun table = Start({});
  EXPECT_EQ(table.exitCode, 1) << table.err.toStdString();  // COM2 is missing
  const QStringList lines = table.out.split('\n');
  ASSERT_GE(lines.size(), 10) << table.out.toStdString();
  EXPECT_TRUE(lines[0].startsWith("PORT  TARGET")) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].contains(QString::fromStdString(fromEnv.SlavePath())));
  EXPECT_TRUE(lines[1].contains("environment"));
  EXPECT_TRUE(lines[1].endsWith("present")) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].contains("user map"));
  EXPECT_TRUE(lines[2].endsWith("missing"));
  EXPECT_TRUE(lines[3].contains("system map"));
  EXPECT_TRUE(lines[4].contains("-  ") && lines[4].endsWith("unassigned"))
      << lines[4].toStdString();
  // A network target is listed, not connected to (nothing listens on port 1, and nothing says
  // so); check connects.
  EXPECT_TRUE(lines[5].endsWith("network")) << lines[5].toStdString();
  EXPECT_FALSE(table.out.contains("COM5:")) << table.out.toStdString();
  EXPECT_TRUE(table.out.contains("zelnet-ports check COM<n> (or --probe) connects"));
  const ToolRun check = Start({"check", "COM5"});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_TRUE(check.out.contains("COM5: unreachable: 127.0.0.1:1: connection refused"))
      << check.out.toStdString();
  EXPECT_TRUE(check.err.contains("zelnet-ports: connecting to rfc2217://127.0.0.1:1 (COM5)"))
      << check.err.toStdString();
  EXPECT_TRUE(table.out.contains("COM2: missing")) << table.out.toStdString();
  // The malformed line of the user map is named on standard error, file and line.
  EXPECT_TRUE(table.err.contains(UserMap() + ":3: COM6 has no target")) << table.err.toStdString();

  const QJsonArray ports = Start({"--json"}).Json()["ports"].toArray();
  ASSERT_EQ(ports.size(), 8);
  EXPECT_EQ(ports[1]["source"].toString(), "user map");
  EXPECT_EQ(ports[1]["file"].toString(), UserMap());
  EXPECT_EQ(ports[1]["line"].toInt(), 2);
  EXPECT_EQ(ports[2]["state"].toString(), "present");
  EXPECT_TRUE(ports[3]["target"].isNull());
  EXPECT_EQ(ports[3]["source"].toString(), "automatic");

  // Once every named port can be opened, the status is 0.
  machine.WriteSystemMap(QByteArray("COM3 = ") + fromSystemMap.SlavePath().c_str() + "\n");
  WriteUserMap("COM2 = " + QByteArray::fromStdString(fromEnv.SlavePath()) + "\n");
  EXPECT_EQ(Start({}).exitCode, 0);

  // Bad usage is 2, with nothing changed.
  for (const QStringList& bad :
       {QStringList{"bogus"}, QStringList{"set", "COM9", "/dev/ttyUSB0"},
        QStringList{"set", "COM1"}, QStringList{"unset"},
        QStringList{"--json", "set", "COM1", "/dev/ttyUSB0"}, QStringList{"--system", "adapters"},
        QStringList{"--frobnicate"}, QStringList{"set", "COM1", "tcp://no-port"},
        QStringList{"check"}, QStringList{"check", "COM9"}, QStringList{"--probe", "adapters"},
        QStringList{"set", "COM1", "rfc2217://bench:3000?fingerprint=sha256:00"}}) {
    const ToolRun run = Start(bad);
    EXPECT_EQ(run.exitCode, 2) << bad.join(' ').toStdString();
    EXPECT_FALSE(run.err.isEmpty()) << bad.join(' ').toStdString();
  }
}

TEST_F(Tool, SetAndUnsetEditTheUserMapAndKeepItsComments) {
  machine.AddUsb("ttyUSB0", "2", "A10K4Z3B");
  machine.AddUsb("ttyUSB1", "3", "");
  WriteUserMap("# validators of bench 3\nCOM1 = /dev/ttyUSB5  # old adapter\nCOM4 = /dev/ttyS3\n");

  // An adapter by its kernel name: by-id with a serial number, by-path without.
  ToolRun run = Start({"set", "com1", "ttyUSB0"});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_TRUE(
      run.out.startsWith("COM1 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K4Z3B-if00-port0"))
      << run.out.toStdString();
  EXPECT_EQ(Start({"set", "COM3", "ttyUSB1"}).exitCode, 0);
  EXPECT_EQ(Start({"set", "COM5", "rfc2217://bench-pi:3001"}).exitCode, 0);
  EXPECT_EQ(Start({"unset", "COM4"}).exitCode, 0);
  EXPECT_EQ(Start({"unset", "COM4"}).exitCode, 0);  // nothing left to remove: no error
  EXPECT_EQ(ReadFile(UserMap()),
            "# validators of bench 3\n"
            "COM1 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K4Z3B-if00-port0  # old adapter\n"
            "COM3 = /dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0\n"
            "COM5 = rfc2217://bench-pi:3001\n");

  // An adapter that is not there: an error, the map unchanged.
  run = Start({"set", "COM2", "ttyUSB7"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.err.contains("no adapter ttyUSB7")) << run.err.toStdString();

  // The adapters, each with its names and the COM name that reaches it now.
  const QJsonArray adapters = Start({"adapters", "--json"}).Json()["adapters"].toArray();
  ASSERT_EQ(adapters.size(), 2);
  EXPECT_EQ(adapters[0]["kernel_name"].toString(), "ttyUSB0");
  EXPECT_EQ(adapters[0]["vid_pid"].toString(), "0403:6001");
  EXPECT_EQ(adapters[0]["serial_number"].toString(), "A10K4Z3B");
  EXPECT_EQ(adapters[0]["manufacturer"].toString(), "FTDI");
  EXPECT_EQ(adapters[0]["description"].toString(), "FT232R USB UART");
  EXPECT_EQ(adapters[0]["by_path"].toString(),
            "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
  EXPECT_EQ(adapters[0]["com"].toArray().at(0).toString(), "COM1 (user map)");
  EXPECT_TRUE(adapters[1]["serial_number"].isNull());
  const ToolRun text = Start({"adapters"});
  EXPECT_TRUE(text.out.contains(
      "by-id:         /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K4Z3B-if00-port0"))
      << text.out.toStdString();

  // The system map, under the tree's root, here writable (the tests may run as root).
  if (geteuid() == 0) {
    EXPECT_EQ(Start({"--system", "set", "COM8", "/dev/ttyS0"}).exitCode, 0);
    EXPECT_EQ(ReadFile(machine.Root() + "/etc/zelnet/ports.conf"), "COM8 = /dev/ttyS0\n");
  }
}

TEST_F(Tool, AdaptersShowTheirDriverAndTheirLatencyTimerWithANoteAbove1Ms) {
  machine.AddUsb("ttyUSB0", "2", "A10K4Z3B");
  machine.SetLatencyTimer("ttyUSB0", 16);
  machine.AddUsb("ttyUSB1", "3", "", "QinHeng Electronics", "USB Serial", 0x1a86, 0x7523, "ch341");
  machine.AddUsb("ttyUSB2", "4", "FT0001");
  machine.SetLatencyTimer("ttyUSB2", 1);

  const ToolRun text = Start({"adapters"});
  EXPECT_EQ(text.exitCode, 0) << text.err.toStdString();
  const QStringList blocks = text.out.split(QRegularExpression("\n(?=ttyUSB)"));
  ASSERT_EQ(blocks.size(), 3) << text.out.toStdString();
  EXPECT_TRUE(blocks[0].startsWith("ttyUSB0  USB adapter (ftdi_sio)\n")) << text.out.toStdString();
  EXPECT_TRUE(blocks[0].contains(
      "latency timer: 16 ms (Velkor, Velkup and velkup-batch lower it to 1 ms while they hold the "
      "port)\n"))
      << text.out.toStdString();
  EXPECT_TRUE(blocks[1].startsWith("ttyUSB1  USB adapter (ch341)\n"));
  EXPECT_FALSE(blocks[1].contains("latency")) << blocks[1].toStdString();
  EXPECT_TRUE(blocks[2].contains("latency timer: 1 ms\n")) << blocks[2].toStdString();

  const QJsonArray adapters = Start({"adapters", "--json"}).Json()["adapters"].toArray();
  ASSERT_EQ(adapters.size(), 3);
  EXPECT_EQ(adapters[0]["driver"].toString(), "ftdi_sio");
  EXPECT_EQ(adapters[0]["latency_timer_ms"].toInt(), 16);
  EXPECT_TRUE(adapters[0]["latency_note"].toString().contains("lower it to 1 ms"));
  EXPECT_EQ(adapters[1]["driver"].toString(), "ch341");
  EXPECT_EQ(adapters[1]["vid_pid"].toString(), "1a86:7523");
  EXPECT_TRUE(adapters[1]["latency_timer_ms"].isNull());
  EXPECT_TRUE(adapters[1]["latency_note"].isNull());
  EXPECT_EQ(adapters[2]["latency_timer_ms"].toInt(), 1);
  EXPECT_TRUE(adapters[2]["latency_note"].isNull());
}

// set and unset never write back a map they could not read whole: one too long for the reader,
// a FIFO in its place and one that cannot be read stay as they were, with the reason.
TEST_F(Tool, SetAndUnsetLeaveAMapTheyCannotReadWholeAsItWas) {
  QByteArray tooLong = "# bench 3\n";
  while (tooLong.size() <= 64 * 1024) tooLong += "# " + QByteArray(70, 'x') + "\n";
  tooLong += "COM2 = /dev/ttyS1\n";
  WriteUserMap(tooLong);
  for (const QStringList& edit :
       {QStringList{"set", "COM1", "/dev/ttyUSB0"}, QStringList{"unset", "COM2"}}) {
    const ToolRun run = Start(edit);
    EXPECT_EQ(run.exitCode, 1) << edit.join(' ').toStdString();
    EXPECT_TRUE(run.err.contains(UserMap() + ": longer than 65536 bytes, the rest is not read; "
                                             "nothing changed"))
        << run.err.toStdString();
    EXPECT_EQ(ReadFile(UserMap()), tooLong);
  }

  ASSERT_TRUE(QFile::remove(UserMap()));
  ASSERT_EQ(::mkfifo(QFile::encodeName(UserMap()).constData(), 0600), 0);
  ToolRun run = Start({"set", "COM1", "/dev/ttyUSB0"});
  EXPECT_TRUE(run.err.contains(UserMap() + ": not a regular file, not read; nothing changed"))
      << run.err.toStdString();
  EXPECT_FALSE(QFileInfo(UserMap()).isFile());  // still the FIFO

  if (geteuid() == 0) return;  // root reads every file: the unreadable map is Unprivileged's
  ASSERT_TRUE(QFile::remove(UserMap()));
  WriteUserMap("# bench 3\nCOM2 = /dev/ttyS1\n");
  ASSERT_TRUE(QFile::setPermissions(UserMap(), QFile::WriteOwner));
  run = Start({"set", "COM1", "/dev/ttyUSB0"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.err.contains(UserMap() + ": cannot read: ")) << run.err.toStdString();
  ASSERT_TRUE(QFile::setPermissions(UserMap(), QFile::ReadOwner | QFile::WriteOwner));
  EXPECT_EQ(ReadFile(UserMap()), "# bench 3\nCOM2 = /dev/ttyS1\n");
}

// Texts zelnet-ports did not write reach the terminal only through its printable filter: a
// process name read through a lock file, a map's targets in the table, notes and warnings;
// JSON keeps them whole, escaped. A lock file that another user left where anyone may write is
// named as such, and the port stays usable.
TEST_F(Tool, TextsFromOutsideAreShownPrintableAndAPlantedLockFileProvesNothing) {
  // A process whose name is an escape sequence holds COM1's port by its lock file.
  QTemporaryDir bin;
  const QString evil = bin.filePath(QStringLiteral("\x1b[31mred"));
  ASSERT_TRUE(QFile::link(QStandardPaths::findExecutable("sleep"), evil));
  QProcess holder;
  holder.start(evil, {"300"});
  ASSERT_TRUE(holder.waitForStarted());
  zelnet::test::PtyPeer pty;
  const QString slave = QString::fromStdString(pty.SlavePath());
  QFile lock("/run/lock/LCK.." + slave.mid(5).replace('/', '_'));
  ASSERT_TRUE(lock.open(QIODevice::WriteOnly)) << lock.fileName().toStdString();
  lock.write(QByteArray::number(holder.processId()) + "\n");
  lock.close();
  const auto removeLock = qScopeGuard([&] { lock.remove(); });
  env.insert("ZELNET_COM1", slave);
  WriteUserMap(
      "COM2 = bogus\x1b]0;owned\x07\nCOM3 = /dev/tty\xe2\x80\xae"
      "2J\n");

  const auto shownOnly = [](const ToolRun& run) {
    for (const QString& text : {run.out, run.err}) {
      EXPECT_FALSE(text.contains(QChar(0x1b)) || text.contains(QChar(0x07)) ||
                   text.contains(QChar(0x202e)))
          << text.toStdString();
    }
  };
  ToolRun run = Start({});
  shownOnly(run);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(
      run.out.contains(QStringLiteral("COM1: in use by ?[31mred (pid %1)").arg(holder.processId())))
      << run.out.toStdString();
  EXPECT_TRUE(run.out.contains("COM3  /dev/tty?2J")) << run.out.toStdString();
  EXPECT_TRUE(run.err.contains(UserMap() + ":1: COM2: bad target \"bogus?]0;owned?\""))
      << run.err.toStdString();

  run = Start({"--json"});
  shownOnly(run);
  const QJsonArray ports = run.Json()["ports"].toArray();
  ASSERT_EQ(ports.size(), 8) << run.out.toStdString();
  EXPECT_EQ(ports[2]["target"].toString(), QStringLiteral("/dev/tty\u202e2J"));
  // The name of a process is the library's text of it, already shown as it can be.
  EXPECT_EQ(ports[0]["detail"].toString(),
            QStringLiteral("in use by ?[31mred (pid %1)").arg(holder.processId()));

  if (geteuid() != 0) return;  // a lock file of another user is root's to make
  ASSERT_EQ(::chown(QFile::encodeName(lock.fileName()).constData(), 65534, 65534), 0);
  run = Start({});
  shownOnly(run);
  EXPECT_TRUE(run.out.contains(
      QStringLiteral("COM1: present: the lock file %1 names ?[31mred (pid %2), but it belongs to "
                     "nobody and anyone may write to /run/lock: it is no proof that the port is "
                     "in use\n")
          .arg(lock.fileName())
          .arg(holder.processId())))
      << run.out.toStdString();
  EXPECT_TRUE(run.out.split('\n').value(1).endsWith("present")) << run.out.toStdString();
  holder.kill();
  holder.waitForFinished();
}

// Edits at once each keep the others' lines: eight sets of eight ports, then eight unsets.
TEST_F(Tool, EditsAtOnceLoseNoLine) {
  WriteUserMap("# bench 3\n");
  const auto atOnce = [&](const std::function<QStringList(int)>& args) {
    std::vector<std::unique_ptr<QProcess>> edits;
    for (int n = 1; n <= 8; ++n) {
      edits.push_back(std::make_unique<QProcess>());
      edits.back()->setProcessEnvironment(env);
      edits.back()->start(ZELNET_PORTS_TOOL, args(n));
    }
    for (auto& edit : edits) {
      ASSERT_TRUE(edit->waitForFinished(60000));
      EXPECT_EQ(edit->exitCode(), 0) << edit->readAllStandardError().toStdString();
    }
  };
  atOnce([](int n) {
    return QStringList{"set", QStringLiteral("COM%1").arg(n), QStringLiteral("/dev/ttyS%1").arg(n)};
  });
  QStringList lines = QString::fromUtf8(ReadFile(UserMap())).split('\n', Qt::SkipEmptyParts);
  lines.sort();
  EXPECT_EQ(lines, (QStringList{"# bench 3", "COM1 = /dev/ttyS1", "COM2 = /dev/ttyS2",
                                "COM3 = /dev/ttyS3", "COM4 = /dev/ttyS4", "COM5 = /dev/ttyS5",
                                "COM6 = /dev/ttyS6", "COM7 = /dev/ttyS7", "COM8 = /dev/ttyS8"}));
  atOnce([](int n) { return QStringList{"unset", QStringLiteral("COM%1").arg(n)}; });
  EXPECT_EQ(ReadFile(UserMap()), "# bench 3\n");
}

// A child of a root test runs as nobody with no groups; as another user the test runs as is.
class Unprivileged : public Tool {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make an unprivileged child";
    setpriv = QStandardPaths::findExecutable("setpriv");
    if (setpriv.isEmpty()) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    // A copy of the tool where nobody may run it, whatever the build folder's permissions.
    QFile::setPermissions(bin.path(),
                          QFile::permissions(bin.path()) | QFile::ReadOther | QFile::ExeOther);
    tool = bin.filePath("zelnet-ports");
    ASSERT_TRUE(QFile::copy(ZELNET_PORTS_TOOL, tool));
  }
  ToolRun AsNobody(const QStringList& args) {
    return Start(args, setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", "--", tool});
  }

  QString setpriv;
  QTemporaryDir bin;
  QString tool;
};

TEST_F(Unprivileged, PermissionDeniedIsNamedWithTheFix) {
  // A pseudo-terminal of root's (mode 0620): nobody may not open it.
  zelnet::test::PtyPeer line;
  env.insert("ZELNET_COM1", QString::fromStdString(line.SlavePath()));
  env.insert("HOME", bin.path());
  const ToolRun run = AsNobody({"--json"});
  EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
  const QJsonObject com1 = run.Json()["ports"].toArray().at(0).toObject();
  EXPECT_EQ(com1["state"].toString(), "permission denied") << run.out.toStdString();
  EXPECT_TRUE(com1["fix"].toString().contains("sudo adduser $USER dialout"))
      << run.out.toStdString();
  EXPECT_TRUE(com1["fix"].toString().contains("log in again"));

  const ToolRun table = AsNobody({});
  EXPECT_TRUE(table.out.contains("COM1: permission denied")) << table.out.toStdString();
  EXPECT_TRUE(table.out.contains("sudo adduser $USER dialout"));

  // A tree that belongs to another user (here root's) is no root for nobody: ignored, with a
  // warning, so that no planted tree can stand for the machine.
  machine.WriteSystemMap("# kept\n");
  const ToolRun ignored = AsNobody({"--system", "set", "COM1", "/dev/ttyUSB0"});
  EXPECT_TRUE(ignored.err.contains(QStringLiteral("ZELNET_PORTS_ROOT=%1 is ignored: it belongs "
                                                  "to uid 0, not to uid 65534")
                                       .arg(machine.Root())))
      << ignored.err.toStdString();
  EXPECT_EQ(ignored.exitCode, 1);

  // In a tree of nobody's own, the system map is still root's: a clear error, and the map as it
  // was.
  ASSERT_EQ(::chown(QFile::encodeName(machine.Root()).constData(), 65534, 65534), 0);
  const ToolRun edit = AsNobody({"--system", "set", "COM1", "/dev/ttyUSB0"});
  EXPECT_EQ(edit.exitCode, 1);
  EXPECT_TRUE(edit.err.contains("cannot write " + machine.Root() + "/etc/zelnet/ports.conf"))
      << edit.err.toStdString();
  EXPECT_TRUE(edit.err.contains("the system map needs root: sudo zelnet-ports --system set COM1"));
  EXPECT_EQ(ReadFile(machine.Root() + "/etc/zelnet/ports.conf"), "# kept\n");
}

// A map nobody may read, in a folder nobody may write to: set refuses it rather than replacing
// it with a map of one line.
TEST_F(Unprivileged, AMapThatCannotBeReadIsNotReplaced) {
  const QString folder = config.filePath("zelnet");
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(QFile::setPermissions(folder, QFile::Permissions(0x7777)));
  WriteUserMap("# bench 3\nCOM2 = /dev/ttyS1\n");
  ASSERT_TRUE(QFile::setPermissions(UserMap(), QFile::ReadOwner | QFile::WriteOwner));
  env.insert("HOME", bin.path());
  const ToolRun run = AsNobody({"set", "COM1", "/dev/ttyUSB0"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.err.contains(UserMap() + ": cannot read: Permission denied; nothing changed"))
      << run.err.toStdString();
  EXPECT_EQ(ReadFile(UserMap()), "# bench 3\nCOM2 = /dev/ttyS1\n");
  EXPECT_EQ(QFileInfo(UserMap()).ownerId(), 0u);
}

}  // namespace
