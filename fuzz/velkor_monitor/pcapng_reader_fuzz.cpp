// Reads an arbitrary file as a capture: the reader must stay inside it and keep every packet
// inside its block.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Pcapng.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkor::monitor::Capture capture;
  std::string error;
  if (velkor::monitor::ReadPcapng({data, size}, capture, error)) {
    size_t bytes = 0;
    for (const auto& p : capture.packets) bytes += p.bytes.size();
    if (bytes > size) __builtin_trap();
  }
  return 0;
}
