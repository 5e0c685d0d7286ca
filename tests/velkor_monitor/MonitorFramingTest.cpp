// The monitor's plain parts against chosen reads and times: the framer cuts the same records
// whatever the reads (every split point, 32-byte reads, one read for all), keeps every byte, and
// gets false sync bytes, damaged lengths and check codes, noise and truncated frames right; the
// pairing puts answers behind their requests and reports what is missing; the capture file reads
// back as written; the meanings use the console's words.
#include <gtest/gtest.h>

#include <QString>
#include <numeric>
#include <ostream>

#include "FrameMeaning.h"
#include "LineFramer.h"
#include "Pairing.h"
#include "Pcapng.h"
#include "PtyPeer.h"

namespace {

using namespace velkor::monitor;
using zelnet::test::Bytes;
using zelnet::test::WithCrc;
using Kind = LineRecord::Kind;

const Bytes kPoll = {0x02, 0x03, 0x06, 0x33, 0xDA, 0x81};
const Bytes kAck = {0x02, 0x03, 0x06, 0x00, 0xC2, 0x82};
const Bytes kIdling = WithCrc({0x02, 0x03, 0x06, 0x14});
const Bytes kEscrow2 = WithCrc({0x02, 0x03, 0x07, 0x80, 0x02});

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A frame with a 0x02 among its data (a false sync byte) and the extended form of an answer.
Bytes FalseSyncAnswer() {
  return WithCrc({0x02, 0x03, 0x0C, 0x02, 0x03, 0x06, 0x02, 0x02, 0x00, 0x02});
}
Bytes ExtendedAnswer(size_t length) {
  Bytes f{0x02, 0x03, 0x00, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  for (size_t i = f.size(); i < length - 2; ++i) f.push_back(static_cast<uint8_t>(i * 7));
  return WithCrc(f);
}

struct Cut {
  Kind kind;
  bool crcOk;
  Bytes bytes;
  bool operator==(const Cut&) const = default;
};

void PrintTo(const Cut& c, std::ostream* os) {
  *os << (c.kind == Kind::Frame   ? (c.crcOk ? "frame" : "bad frame")
          : c.kind == Kind::Noise ? "noise"
                                  : "truncated")
      << " [";
  for (const uint8_t b : c.bytes) *os << ' ' << std::hex << int{b};
  *os << " ]";
}

// The stream read in pieces ending at `ends` (each read stamped with its index), then finished.
std::vector<LineRecord> Frame(Direction d, const Bytes& stream, const std::vector<size_t>& ends) {
  LineFramer framer(d);
  std::vector<LineRecord> out;
  size_t from = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    framer.Push(std::span(stream).subspan(from, ends[i] - from), static_cast<Nanos>(i), out);
    from = ends[i];
  }
  framer.Finish(out);
  return out;
}

// Noise goes out as it is read, so reads may part it: its pieces are put together here.
std::vector<Cut> Cuts(const std::vector<LineRecord>& records) {
  std::vector<Cut> cuts;
  for (const LineRecord& r : records) {
    if (r.kind == Kind::Noise && !cuts.empty() && cuts.back().kind == Kind::Noise) {
      cuts.back().bytes.insert(cuts.back().bytes.end(), r.bytes.begin(), r.bytes.end());
    } else {
      cuts.push_back({r.kind, r.crcOk, r.bytes});
    }
  }
  return cuts;
}

Bytes Together(const std::vector<LineRecord>& records) {
  Bytes all;
  for (const LineRecord& r : records) all.insert(all.end(), r.bytes.begin(), r.bytes.end());
  return all;
}

// The cut of `stream` must not depend on how it was read; and no byte is lost or doubled.
void ExpectSameCutForEveryRead(Direction d, const Bytes& stream, const std::vector<Cut>& expected) {
  const auto whole = Frame(d, stream, {stream.size()});
  EXPECT_EQ(Cuts(whole), expected);
  for (size_t split = 1; split < stream.size(); ++split) {
    const auto two = Frame(d, stream, {split, stream.size()});
    EXPECT_EQ(Cuts(two), expected) << "split at " << split;
  }
  std::vector<size_t> bytewise(stream.size());
  std::iota(bytewise.begin(), bytewise.end(), 1);
  EXPECT_EQ(Cuts(Frame(d, stream, bytewise)), expected);
  std::vector<size_t> chunks;
  for (size_t end = 32; end < stream.size(); end += 32) chunks.push_back(end);
  chunks.push_back(stream.size());
  const auto chunked = Frame(d, stream, chunks);
  EXPECT_EQ(Cuts(chunked), expected);
  EXPECT_EQ(Together(chunked), stream);
}

TEST(LineFramer, CutsTheSameRecordsWhateverTheReadsAndKeepsEveryByte) {
  const Bytes extended = ExtendedAnswer(300);
  const Bytes badCrc = [] {
    Bytes b = WithCrc({0x02, 0x03, 0x07, 0x80, 0x05});
    b.back() ^= 0xFF;
    return b;
  }();
  // Noise, a good answer, a false sync byte inside data, a bad check code, an extended answer,
  // two frames back to back.
  const Bytes stream =
      Join({{0x7F, 0x13}, kIdling, FalseSyncAnswer(), badCrc, extended, kEscrow2, kIdling});
  ExpectSameCutForEveryRead(Direction::Unit, stream,
                            {{Kind::Noise, false, {0x7F, 0x13}},
                             {Kind::Frame, true, kIdling},
                             {Kind::Frame, true, FalseSyncAnswer()},
                             {Kind::Frame, false, badCrc},
                             {Kind::Frame, true, extended},
                             {Kind::Frame, true, kEscrow2},
                             {Kind::Frame, true, kIdling}});
}

TEST(LineFramer, ADamagedLengthOrACutFrameGivesWayToTheNextGoodFrame) {
  // A Poll cut after four bytes, then a whole one: the first four are a truncated frame.
  const Bytes cut(kPoll.begin(), kPoll.begin() + 4);
  ExpectSameCutForEveryRead(
      Direction::Host, Join({cut, kPoll, kAck}),
      {{Kind::Truncated, false, cut}, {Kind::Frame, true, kPoll}, {Kind::Frame, true, kAck}});
  // A length damaged to 9: its check code fails and the search resumes one past its sync.
  Bytes damaged = kIdling;
  damaged[2] = 0x09;
  ExpectSameCutForEveryRead(Direction::Unit, Join({damaged, kIdling, kEscrow2}),
                            {{Kind::Truncated, false, damaged},
                             {Kind::Frame, true, kIdling},
                             {Kind::Frame, true, kEscrow2}});
  // Lengths no frame has (below 6; an extended request that is not the download's) are noise.
  ExpectSameCutForEveryRead(Direction::Host,
                            Join({{0x02, 0x03, 0x04}, {0x02, 0x03, 0x00, 0x33}, kPoll}),
                            {{Kind::Noise, false, {0x02, 0x03, 0x04, 0x02, 0x03, 0x00, 0x33}},
                             {Kind::Frame, true, kPoll}});
  // An answer announcing fewer than 5 bytes is no frame either.
  ExpectSameCutForEveryRead(
      Direction::Unit, Join({{0x02, 0x03, 0x01, 0x14, 0x00}, kIdling}),
      {{Kind::Noise, false, {0x02, 0x03, 0x01, 0x14, 0x00}}, {Kind::Frame, true, kIdling}});
  // The download's block frame is a request of the extended form.
  Bytes block{0x02, 0x03, 0x00, 0x50, 0x02, 0x00, 0x0C + 4, 0x00, 0x01, 0x00, 1, 2, 3, 4};
  block = WithCrc(block);
  ExpectSameCutForEveryRead(Direction::Host, Join({block, kPoll}),
                            {{Kind::Frame, true, block}, {Kind::Frame, true, kPoll}});
}

TEST(LineFramer, HoldsACandidateUntilItsBytesComeAndStampsFramesWithTheirFirstRead) {
  LineFramer framer(Direction::Unit);
  std::vector<LineRecord> out;
  // The first frame's bytes come in three reads, the second frame and a half in the third.
  framer.Push(std::span(kIdling).first(2), 100, out);
  framer.Push(std::span(kIdling).subspan(2, 2), 200, out);
  EXPECT_TRUE(out.empty());
  const Bytes rest = Join({Bytes(kIdling.begin() + 4, kIdling.end()), kEscrow2,
                           Bytes(kIdling.begin(), kIdling.begin() + 3)});
  framer.Push(rest, 300, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].first, 100);
  EXPECT_EQ(out[0].last, 300);
  EXPECT_EQ(out[1].first, 300);
  EXPECT_EQ(framer.Held(), 3u);
  // The capture ends inside the third: it is a truncated frame of the bytes that came.
  framer.Finish(out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].kind, Kind::Truncated);
  EXPECT_EQ(out[2].bytes, Bytes(kIdling.begin(), kIdling.begin() + 3));
  EXPECT_EQ(framer.Held(), 0u);
}

LineRecord Record(Direction d, const Bytes& bytes, Nanos first, Nanos last) {
  return {Kind::Frame, d, true, bytes, first, last};
}

constexpr Nanos kMs = 1'000'000;

TEST(Pairing, PutsAnswersBehindTheirRequestsAndReportsWhatIsMissingOrUnasked) {
  Pairing pairing;
  std::vector<MonitorEvent> out;
  // A Poll answered 2 ms after its last byte.
  pairing.Take(Record(Direction::Host, kPoll, 0, 6 * kMs), out);
  pairing.Take(Record(Direction::Unit, kIdling, 8 * kMs, 14 * kMs), out);
  // The ACK expects no answer.
  pairing.Take(Record(Direction::Host, kAck, 20 * kMs, 26 * kMs), out);
  ASSERT_EQ(out.size(), 3u);
  const auto& answer = std::get<Packet>(out[1]);
  EXPECT_EQ(answer.request, 1u);
  EXPECT_EQ(answer.code, 0x33);
  EXPECT_EQ(answer.latency, 2 * kMs);
  EXPECT_FALSE(answer.reordered);
  EXPECT_FALSE(pairing.NextDeadline());

  // An answer read before its request (the host's adapter held it back): held, then put behind
  // the request and marked.
  out.clear();
  pairing.Take(Record(Direction::Unit, kEscrow2, 100 * kMs, 107 * kMs), out);
  EXPECT_TRUE(out.empty());
  pairing.Take(Record(Direction::Host, kPoll, 95 * kMs, 110 * kMs), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(std::get<Packet>(out[0]).record.direction, Direction::Host);
  EXPECT_EQ(std::get<Packet>(out[1]).request, std::get<Packet>(out[0]).number);
  EXPECT_TRUE(std::get<Packet>(out[1]).reordered);
  EXPECT_EQ(std::get<Packet>(out[1]).latency, -10 * kMs);

  // A Poll nobody answers: missing once Velkor's 300 ms (and the reorder window) are over.
  out.clear();
  pairing.Take(Record(Direction::Host, kPoll, 200 * kMs, 206 * kMs), out);
  ASSERT_TRUE(pairing.NextDeadline());
  pairing.Advance(206 * kMs + 300 * kMs, out);
  ASSERT_EQ(out.size(), 1u);
  pairing.Advance(*pairing.NextDeadline(), out);
  ASSERT_EQ(out.size(), 2u);
  const auto& missing = std::get<Anomaly>(out[1]);
  EXPECT_EQ(missing.kind, AnomalyKind::NoAnswer);
  EXPECT_EQ(missing.packet, std::get<Packet>(out[0]).number);
  EXPECT_EQ(missing.waited, 300 * kMs);

  // An answer no request comes for, then noise: both go out after the window, in order.
  out.clear();
  pairing.Take(Record(Direction::Unit, kIdling, 1000 * kMs, 1006 * kMs), out);
  pairing.Take({Kind::Noise, Direction::Unit, false, {0x55}, 1010 * kMs, 1010 * kMs}, out);
  pairing.Advance(1020 * kMs, out);
  EXPECT_TRUE(out.empty());
  pairing.Advance(1100 * kMs, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(std::get<Packet>(out[0]).request, 0u);
  EXPECT_EQ(std::get<Anomaly>(out[1]).kind, AnomalyKind::Unrequested);
  EXPECT_EQ(std::get<Packet>(out[2]).record.bytes, Bytes{0x55});
  EXPECT_EQ(std::get<Anomaly>(out[3]).kind, AnomalyKind::Noise);

  // An answer read after the host's next request (its reader woke late) still answers the
  // first; the second has none once its time is over.
  out.clear();
  pairing.Take(Record(Direction::Host, kPoll, 2000 * kMs, 2006 * kMs), out);
  pairing.Take(Record(Direction::Host, kAck, 2008 * kMs, 2009 * kMs), out);
  pairing.Take(Record(Direction::Host, kPoll, 2010 * kMs, 2016 * kMs), out);
  pairing.Take(Record(Direction::Unit, kIdling, 2017 * kMs, 2023 * kMs), out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(std::get<Packet>(out[3]).request, std::get<Packet>(out[0]).number);
  pairing.Finish(3000 * kMs, out);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(std::get<Anomaly>(out[4]).packet, std::get<Packet>(out[2]).number);
}

TEST(Pcapng, ReadsBackEveryPacketAsWrittenAndRefusesADamagedFile) {
  const std::vector<LineRecord> records = {
      Record(Direction::Host, kPoll, 1'765'000'000'123'456'789, 1),
      {Kind::Frame,
       Direction::Unit,
       false,
       {0x02, 0x03, 0x06, 0x14, 0, 0},
       1'765'000'000'130'000'001,
       2},
      {Kind::Noise, Direction::Unit, false, {0x7F}, 1'765'000'000'140'000'000, 3},
      {Kind::Truncated, Direction::Host, false, {0x02, 0x03, 0x06}, 1'765'000'000'150'000'000, 4},
  };
  std::vector<uint8_t> file =
      PcapngWriter::Header({"host", "COM5 9600 baud"}, {"unit", "COM6 9600 baud"}, 150);
  for (const LineRecord& r : records) {
    const auto packet = PcapngWriter::Packet(r);
    file.insert(file.end(), packet.begin(), packet.end());
  }
  Capture capture;
  std::string error;
  ASSERT_TRUE(ReadPcapng(file, capture, error)) << error;
  EXPECT_EQ(capture.linkType, 150);
  ASSERT_EQ(capture.interfaces.size(), 2u);
  EXPECT_EQ(capture.interfaces[1].name, "unit");
  EXPECT_EQ(capture.interfaces[0].description, "COM5 9600 baud");
  ASSERT_EQ(capture.packets.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(capture.packets[i].bytes, records[i].bytes);
    EXPECT_EQ(capture.packets[i].time, records[i].first);
    EXPECT_EQ(capture.packets[i].direction, records[i].direction);
    EXPECT_EQ(capture.packets[i].kind, records[i].kind);
  }
  EXPECT_EQ(capture.packets[0].flags, kFlagOutbound);
  EXPECT_EQ(capture.packets[1].flags, kFlagInbound | kFlagCrcError);
  EXPECT_EQ(capture.packets[2].comment, kNoiseComment);

  // Cut anywhere inside a block, or with a block's length damaged: refused, never read beyond.
  for (size_t size = 1; size < file.size(); size += 7) {
    Capture partial;
    const bool ok = ReadPcapng(std::span(file).first(size), partial, error);
    EXPECT_TRUE(!ok || partial.packets.size() < records.size()) << size;
  }
  std::vector<uint8_t> damaged = file;
  damaged[4] = 0xFF;
  EXPECT_FALSE(ReadPcapng(damaged, capture, error));
  EXPECT_FALSE(ReadPcapng(std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0, 0, 0, 0},
                          capture, error));
}

TEST(FrameMeaning, SpeaksTheConsolesWordsAndFollowsTheConversation) {
  FrameMeaning m;
  EXPECT_EQ(m.Request(kPoll), std::vector<std::string>{"Poll"});
  EXPECT_EQ(m.Answer(kIdling, 0x33), std::vector<std::string>{"* Idling"});
  EXPECT_EQ(m.Answer(kEscrow2, 0x33), std::vector<std::string>{"* Escrow - "});
  // A bill table seen on the line names the bills from then on.
  Bytes table{0x02, 0x03, 0x7D};
  for (int k = 0; k < 24; ++k) {
    const Bytes entry = k == 2 ? Bytes{5, 'U', 'S', 'A', 1} : Bytes{0, 0, 0, 0, 0};
    table.insert(table.end(), entry.begin(), entry.end());
  }
  table = WithCrc(table);
  EXPECT_EQ(m.Answer(table, 0x41).size(), 24u);
  EXPECT_EQ(m.Answer(kEscrow2, 0x33), std::vector<std::string>{"* Escrow - 50-USA"});
  EXPECT_EQ(m.Answer(WithCrc({0x02, 0x03, 0x06, 0x30}), 0x35),
            std::vector<std::string>{"Invalid command!"});
  EXPECT_EQ(m.Answer(kAck, 0x35), std::vector<std::string>{"ACK"});
  EXPECT_EQ(m.Answer(WithCrc({0x02, 0x03, 0x06, 0xFF}), 0x36), std::vector<std::string>{"NAK"});
  EXPECT_EQ(m.Request(Bytes{0x02, 0x03, 0x0C, 0x34, 0, 0, 0, 0, 0, 0, 0x17, 0x0C}),
            std::vector<std::string>{"Disable Bill Types"});
  EXPECT_EQ(m.Request(WithCrc({0x02, 0x03, 0x07, 0x50, 0x01})),
            std::vector<std::string>{"DownloadQueryBlockSize"});
  EXPECT_EQ(m.Request(WithCrc({0x02, 0x03, 0x06, 0x62})), std::vector<std::string>{"0x62"});
}

}  // namespace
