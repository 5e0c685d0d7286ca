// TComPort against a real pseudo-terminal peer.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <vector>

#include "Frame.h"
#include "LowLatency.h"
#include "PortNames.h"
#include "PtyPeer.h"
#include "Workcom.h"

using namespace velkor;
using zelnet::test::PortNames;
using zelnet::test::PtyPeer;
using zelnet::test::WithCrc;
using Bytes = std::vector<uint8_t>;

namespace {

// Canned six-byte answers; kAck's last two bytes appear swapped in the check-code case below,
// which is how that case provokes kAnswerCrcError.
const Bytes kAck = {0x02, 0x03, 0x06, 0x00, 0xC2, 0x82};
const Bytes kInvalid = {0x02, 0x03, 0x06, 0x30, 0x41, 0xB3};

// Each test gets a fresh peer pseudo-terminal; PortNames maps port '1' to the peer's slave path,
// and SetUp opens it at 9600.
class ReadAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(port.OpenPort('1', 9600)); }
  void TearDown() override { port.ClosePort(); }

  // Writes the request for `code` from `buffer` and reads its answer into the same buffer.
  int Exchange(uint8_t code, std::span<uint8_t> buffer, int ticks = 30) {
    // The request is built in the caller's buffer and sent, and the answer then overwrites the
    // same buffer; only ReadAnswer is timed, so elapsedMs leaves out the write.
    BuildFrame(code, buffer);
    port.WriteFrame(buffer);
    QElapsedTimer clock;
    clock.start();
    const int result = port.ReadAnswer(buffer, ticks, code);
    elapsedMs = clock.elapsed();
    return result;
  }

  PtyPeer peer;
  // Declared after peer on purpose: it reads peer.SlavePath() as it is built, which needs peer to
  // exist already.
  PortNames ports{{peer.SlavePath()}};
  TComPort port{ZelnetFraming()};
  qint64 elapsedMs = 0;
};

}  // namespace

TEST_F(ReadAnswerTest, ReturnsTheLengthOfACompleteAnswerInTheCallersBuffer) {
  peer.QueueAnswer(kAck);
  Bytes buffer(32);
  // 6 is kAck's length, and the answer is copied into the caller's buffer unchanged.
  EXPECT_EQ(Exchange(0x33, buffer), 6);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 6), kAck);
  ASSERT_TRUE(peer.WaitForRequests(1, 5000));
  EXPECT_EQ(peer.Requests()[0], (Bytes{0x02, 0x03, 0x06, 0x33, 0xDA, 0x81}));
}

// The pseudo-terminal refuses the low-latency request, yet two opens in a row still exchange, and
// the reopen at 19200 reaches the peer as its baud rate.
TEST_F(ReadAnswerTest, APseudoTerminalRefusesTheLowLatencyFlagAndEveryOpenWorksAllTheSame) {
  // The flag each open asks for: a pseudo-terminal's driver has no such setting.
  EXPECT_FALSE(zelnet_ports::LowLatency().Request(peer.SlaveFd()));
  Bytes buffer(32);
  for (int open = 0; open < 2; ++open) {
    peer.QueueAnswer(kAck);
    EXPECT_EQ(Exchange(0x33, buffer), 6) << "open " << open;
    port.ClosePort();
    ASSERT_TRUE(port.OpenPort('1', 19200));
  }
  EXPECT_EQ(peer.BaudRate(), 19200u);
}

TEST_F(ReadAnswerTest, AByteAtATimeGivesTheSameAnswerAsAllAtOnce) {
  const Bytes answer = WithCrc({0x02, 0x03, 0x0A, 0x80, 0x02, 0x11, 0x22, 0x33});
  peer.QueueAnswer(answer);
  // The same answer is queued twice, the second time sent a few bytes at a time; exchanges take
  // queued answers in order, bulk first, then dripped.
  peer.QueueDrip(answer, 5);
  Bytes bulk(32), dripped(32);
  EXPECT_EQ(Exchange(0x33, bulk), 10);
  EXPECT_EQ(Exchange(0x33, dripped), 10);
  EXPECT_EQ(bulk, dripped);
}

TEST_F(ReadAnswerTest, ALateAnswerCountsOnlyInsideTheTimeOut) {
  // An answer queued with a delay of 150 still arrives within 100 ticks.
  peer.QueueAnswer({{150, kAck}});
  Bytes buffer(32);
  EXPECT_EQ(Exchange(0x33, buffer, 100), 6);

  // A read still waiting when the answer comes would take it: the time-out ended it before.
  peer.QueueAnswer({{600, kAck}});
  // With 20 ticks the read gives up before the 600-delayed answer arrives, and elapsedMs of at
  // least 150 shows it did wait.
  EXPECT_EQ(Exchange(0x33, buffer, 20), kAnswerTimeOut);
  EXPECT_GE(elapsedMs, 150);
}

TEST_F(ReadAnswerTest, ThreeBytesThenSilenceIsATimeOut) {
  // A header announcing six bytes that never arrive is a time-out, not a check-code error.
  peer.QueueAnswer(Bytes{0x02, 0x03, 0x06});
  Bytes buffer(32);
  EXPECT_EQ(Exchange(0x33, buffer, 20), kAnswerTimeOut);
  EXPECT_GE(elapsedMs, 150);
}

// The check code is tested before the command byte, so a 0x30 answer with swapped check bytes is a
// CRC error; 0x30 is an invalid command only to code 0x33, while to 0x60 it is a normal six-byte
// answer; a statistics answer of 7 bytes is short, one of 10 is not.
TEST_F(ReadAnswerTest, ClassifiesCheckCodeInvalidCommandAndStatisticsAnswers) {
  struct Case {
    const char* what;
    uint8_t code;
    Bytes answer;
    int expected;
  } cases[] = {
      {"swapped check bytes", 0x33, {0x02, 0x03, 0x06, 0x00, 0x82, 0xC2}, kAnswerCrcError},
      {"check code tested before 0x30",
       0x33,
       {0x02, 0x03, 0x06, 0x30, 0xB3, 0x41},
       kAnswerCrcError},
      {"0x30 to Poll", 0x33, kInvalid, kAnswerInvalidCommand},
      {"0x30 to Request Statistics", 0x60, kInvalid, 6},
      {"short statistics answer", 0x60, WithCrc({0x02, 0x03, 0x07, 0x00, 0x31}),
       kAnswerBadStatistics},
      {"ten bytes are not short", 0x60, WithCrc({0x02, 0x03, 0x0A, 0, 0x31, 0, 0, 0}), 10},
  };
  for (const Case& c : cases) {
    peer.QueueAnswer(c.answer);
    // A fresh buffer per case, so no earlier answer's bytes remain.
    Bytes buffer(32);
    EXPECT_EQ(Exchange(c.code, buffer), c.expected) << c.what;
  }
}

TEST_F(ReadAnswerTest, ReadsAnExtendedAnswerOf300Bytes) {
  // A third byte of 0 selects the extended form with a two-byte length: 0x01 * 256 + 0x2C = 300;
  // 298 bytes plus two check bytes make 300.
  Bytes answer = {0x02, 0x03, 0x00, 0x01, 0x2C};
  for (int i = 0; answer.size() < 298; ++i) answer.push_back(static_cast<uint8_t>(i));
  answer = WithCrc(answer);
  ASSERT_EQ(answer.size(), 300u);
  peer.QueueAnswer(answer);
  Bytes buffer(400);
  EXPECT_EQ(Exchange(0x60, buffer, 100), 300);
  EXPECT_TRUE(std::equal(answer.begin(), answer.end(), buffer.begin()));
}

// 0x28 announces 40 bytes: 38 plus two check bytes. Only the first 16 bytes of the 64-byte storage
// are lent out, and the 0xEE fill beyond them shows whether anything was written past the span.
TEST_F(ReadAnswerTest, NeverWritesPastTheBufferAndDropsTheRestOfAnOverlongAnswer) {
  Bytes longAnswer = {0x02, 0x03, 0x28};
  while (longAnswer.size() < 38) longAnswer.push_back(0x41);
  longAnswer = WithCrc(longAnswer);  // 40 bytes announced and sent
  peer.QueueAnswer(longAnswer);
  peer.QueueAnswer(kAck);

  Bytes storage(64, 0xEE);
  std::span<uint8_t> buffer(storage.data(), 16);
  EXPECT_EQ(Exchange(0x33, buffer, 100), kAnswerCrcError);
  for (size_t i = 16; i < storage.size(); ++i) ASSERT_EQ(storage[i], 0xEE) << i;

  // The next exchange reads its own answer, not the tail of the refused one.
  EXPECT_EQ(Exchange(0x33, buffer, 100), 6);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 6), kAck);
}

TEST_F(ReadAnswerTest, ALengthThatCanNeverBeReachedEndsTheReadAtOnce) {
  // A length of 4 is smaller than the six bytes already on hand; the answer is a CRC error, not a
  // wait for the 300 ticks to run out.
  peer.QueueAnswer(Bytes{0x02, 0x03, 0x04, 0x10, 0x20, 0x30});
  Bytes buffer(32);
  EXPECT_EQ(Exchange(0x33, buffer, 300), kAnswerCrcError);  // a time-out would say so
}

TEST_F(ReadAnswerTest, WriteFrameWritesExactlyTheAnnouncedFrameAndNothingUnsafe) {
  // An extended request: its length stands in bytes 5 and 6.
  Bytes block(300, 0x5A);
  // Index 2 is 0, so the length comes from indices 5 and 6: 0x01 * 256 + 0x0C = 268 of the block's
  // 300 bytes.
  block[0] = 0x02, block[1] = 0x03, block[2] = 0x00, block[3] = 0x50, block[4] = 0x02;
  block[5] = 0x01, block[6] = 0x0C;
  EXPECT_EQ(port.WriteFrame(block), 268u);
  ASSERT_TRUE(peer.WaitForRequests(1, 5000));
  EXPECT_EQ(peer.Requests()[0].size(), 268u);

  Bytes tooLong = {0x02, 0x03, 0x09, 0x33, 0, 0};  // announces 9 in a 6-byte buffer
  Bytes tooShort = {0x02, 0x03, 0x05, 0x33, 0, 0};
  // A frame whose announced length does not match its buffer is refused with 0 and sends nothing;
  // on a closed port WriteFrame returns 65535, and the peer's 268 raw bytes confirm that only the
  // first frame went out.
  EXPECT_EQ(port.WriteFrame(tooLong), 0u);
  EXPECT_EQ(port.WriteFrame(tooShort), 0u);
  Bytes buffer(8);
  EXPECT_EQ(port.ReadAnswer(buffer, 10, 0x33), kAnswerTimeOut);
  port.ClosePort();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.WriteFrame(tooShort), 65535u);
  EXPECT_EQ(port.ReadAnswer(buffer, 10, 0x33), kAnswerTimeOut);
  EXPECT_EQ(peer.RawBytes().size(), 268u);
}

// An empty mapping for port 2 makes OpenPort fail; ResolvePortPath leaves a path unchanged.
TEST(OpenPort, GivesNullForAPortThatDoesNotExist) {
  TComPort port(ZelnetFraming());
  {
    zelnet::test::PortNames ports;
    ports.Set(2, "");
    EXPECT_FALSE(port.OpenPort('2', 9600));
    EXPECT_FALSE(port.IsOpen());
  }
  // No map and no port on the (empty) machine the tests see: COM2 names nothing.
  EXPECT_EQ(ResolvePortPath("COM2"), "");
  EXPECT_EQ(ResolvePortPath("/dev/ttyUSB0"), "/dev/ttyUSB0");
}
