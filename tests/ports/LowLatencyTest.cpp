// The low-latency request of every local open and its undoing at every close, seen by a driver
// of the test's own: the serial ioctl is replaced for the pseudo-terminal under test, which
// then behaves as an FTDI adapter (a flag to set and clear), one that refuses it, or one pulled
// out before the close. Velkor's line and Velkup's transport are opened as the programs open them.
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <QString>
#include <QStringList>
#include <cerrno>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "CommTransport.h"
#include "LowLatency.h"
#include "PtyPeer.h"
#include "QtSerialLine.h"

namespace {

using zelnet_ports::LowLatency;

// The adapter behind one device number: its flags and every serial ioctl asked of it.
struct FakeDriver {
  enum class Kind { Ftdi, Refuses, Unplugged };
  std::mutex m;
  dev_t device = 0;
  Kind kind = Kind::Ftdi;
  int flags = 0;
  QStringList calls;

  static FakeDriver& Get() {
    static FakeDriver driver;
    return driver;
  }

  static int Call(int fd, unsigned long request, void* arg) {
    struct stat st {};
    FakeDriver& d = Get();
    std::lock_guard lock(d.m);
    if (fstat(fd, &st) != 0 || st.st_rdev != d.device) return ::ioctl(fd, request, arg);
    auto* info = static_cast<serial_struct*>(arg);
    const bool get = request == TIOCGSERIAL;
    d.calls << (get ? QStringLiteral("get")
                    : QStringLiteral("set %1").arg(info->flags & ASYNC_LOW_LATENCY ? "low"
                                                                                   : "timer"));
    if (d.kind != Kind::Ftdi) {
      errno = d.kind == Kind::Refuses ? ENOTTY : EIO;
      return -1;
    }
    if (get)
      info->flags = d.flags;
    else
      d.flags = info->flags;
    return 0;
  }

  bool LowLatencySet() {
    std::lock_guard lock(m);
    return flags & ASYNC_LOW_LATENCY;
  }
  QStringList TakeCalls() {
    std::lock_guard lock(m);
    return std::exchange(calls, {});
  }
  void Be(Kind k, int initialFlags = 0) {
    std::lock_guard lock(m);
    kind = k;
    flags = initialFlags;
    calls.clear();
  }
};

class LowLatencyOnAnAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat st {};
    ASSERT_EQ(stat(peer.SlavePath().c_str(), &st), 0);
    FakeDriver::Get().device = st.st_rdev;
    FakeDriver::Get().Be(FakeDriver::Kind::Ftdi);
    zelnet_ports::SetSerialIoctl(&FakeDriver::Call);
  }
  void TearDown() override { zelnet_ports::SetSerialIoctl(nullptr); }

  QString Path() const { return QString::fromStdString(peer.SlavePath()); }

  zelnet::test::PtyPeer peer;
  FakeDriver& driver = FakeDriver::Get();
};

// Whoever opens the port: the flag is on while the port is held and off once it is closed; a
// flag someone else set stays; a driver that refuses it or an adapter gone at the close costs
// nothing more than the calls themselves.
TEST_F(LowLatencyOnAnAdapter, EveryOpenSetsTheFlagAndEveryCloseClearsWhatItSet) {
  // Each opens the port, checks the flag while it holds it, and closes it.
  const std::vector<std::pair<const char*, std::function<void(bool)>>> programs{
      {"Velkor",
       [&](bool low) {
         auto line = velkor::QtSerialLine::Open(Path());
         EXPECT_TRUE(line);
         EXPECT_EQ(driver.LowLatencySet(), low);
       }},
      {"Velkup", [&](bool low) {
         QString problem;
         auto transport = velkup::OpenTransport(Path(), 9600, problem);
         EXPECT_TRUE(transport) << problem.toStdString();
         EXPECT_EQ(driver.LowLatencySet(), low);
       }}};
  for (const auto& [program, open] : programs) {
    SCOPED_TRACE(program);
    driver.Be(FakeDriver::Kind::Ftdi);
    open(true);
    EXPECT_FALSE(driver.LowLatencySet()) << "left on after the close";
    EXPECT_EQ(driver.TakeCalls(), (QStringList{"get", "set low", "get", "set timer"}));

    // Someone's own choice stays as it was.
    driver.Be(FakeDriver::Kind::Ftdi, ASYNC_LOW_LATENCY);
    open(true);
    EXPECT_TRUE(driver.LowLatencySet());
    EXPECT_EQ(driver.TakeCalls(), QStringList{"get"});

    // A driver without the setting: the port opens all the same, nothing is undone.
    driver.Be(FakeDriver::Kind::Refuses);
    open(false);
    EXPECT_EQ(driver.TakeCalls(), QStringList{"get"});
  }
}

TEST_F(LowLatencyOnAnAdapter, AnAdapterPulledOutBeforeTheCloseIsLeftAlone) {
  const int fd = peer.SlaveFd();
  LowLatency flag;
  EXPECT_TRUE(flag.Request(fd));
  driver.Be(FakeDriver::Kind::Unplugged, ASYNC_LOW_LATENCY);
  flag.Restore(fd);
  flag.Restore(fd);  // once only
  EXPECT_EQ(driver.TakeCalls(), QStringList{"get"});
}

}  // namespace
