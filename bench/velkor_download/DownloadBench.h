// What Velkor's download benchmarks share: the image they write, and the floor of a download
// against bvsim, from the frames the simulator recorded: the line
// time of every byte exchanged (the simulator writes each answer so that it is complete at first
// request byte + (n + m) x 10 / baud) plus the waits the download makes on purpose (100 ms before
// the block-size query, every block attempt and the finish; 400 ms after the Download command).
// Shared by the window's and velkor-cli's download benchmarks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "DownloadFrames.h"
#include "HexWriter.h"
#include "bvsim.h"

// Random bytes in 16-byte data records, no blank block.
inline std::string HexOfRandomImage(std::size_t size) {
  std::mt19937 random(32);
  std::string hex;
  std::vector<std::uint8_t> data(16);
  for (std::size_t address = 0; address < size; address += 16) {
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    hex += zelnet::test::Record(0x00, static_cast<std::uint16_t>(address), data);
  }
  return hex + zelnet::test::kEndOfFile;
}

struct Traffic {
  std::size_t requests = 0;
  std::size_t blockAttempts = 0;
  std::size_t bytes = 0;
  std::size_t downloadCommands = 0;  // the Download command alone, sent through the transaction
};

inline Traffic CountTraffic(const bvsim::Simulator& sim) {
  Traffic t;
  for (const bvsim::Frame& f : sim.ReceivedFrames()) {
    ++t.requests;
    t.bytes += f.bytes.size();
    if (f.SubCommand() == velkor::DownloadWriteBlock) ++t.blockAttempts;
    if (f.Command() == 0x50 && f.SubCommand() < 0) ++t.downloadCommands;
  }
  for (const bvsim::Frame& f : sim.SentFrames()) t.bytes += f.bytes.size();
  return t;
}

// Prints the figures of one run and returns whether it met the goal: wall <= 1.03 x floor.
inline bool ReportDownload(const char* what, double wallMs, double cpuMs, const char* cpuWhat,
                           const Traffic& t, bool ok, unsigned baud) {
  const double lineMs = baud ? static_cast<double>(t.bytes) * 10.0 * 1000.0 / baud : 0.0;
  const double waitsMs = 100.0 * static_cast<double>(t.blockAttempts + 2) +
                         400.0 * static_cast<double>(t.downloadCommands);
  const double floorMs = lineMs + waitsMs;
  const double ratio = wallMs / floorMs;
  std::printf("%s\n", what);
  std::printf("  result            %s\n", ok ? "Proramming - OK!" : "FAILED");
  std::printf("  frames            %zu requests, %zu block frames, %zu bytes on the line\n",
              t.requests, t.blockAttempts, t.bytes);
  std::printf("  line time         %9.1f ms  (bytes x 10 / %u)\n", lineMs, baud);
  std::printf("  specified waits   %9.1f ms\n", waitsMs);
  std::printf("  floor             %9.1f ms\n", floorMs);
  std::printf("  wall time         %9.1f ms  = %.4f x floor (goal <= 1.03)  %s\n", wallMs, ratio,
              ratio <= 1.03 && ok ? "MET" : "MISSED");
  std::printf("  overhead          %9.2f ms in all, %.3f ms per block\n", wallMs - floorMs,
              (wallMs - floorMs) / static_cast<double>(std::max<std::size_t>(t.blockAttempts, 1)));
  std::printf("  %-17s %9.1f ms  (%.2f %% of the wall time)\n", cpuWhat, cpuMs,
              100.0 * cpuMs / wallMs);
  return ok && ratio <= 1.03;
}
