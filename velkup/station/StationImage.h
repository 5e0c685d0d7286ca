// The run's image as Velkup Station shows it: loaded and checked as velkup-batch loads it, with
// the SHA-256 and CRC-32 of the file's bytes (read once, in the same pass), and how the file
// looked on disk then, so that a file changed during a run is noticed.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

#include "BatchEngine.h"

namespace velkup {

struct TStationImage {
  TRunImage run;
  uint32_t crc32 = 0;  // CRC-32 (as zip and cksfv compute it) of the file's bytes
  qint64 size = -1;
  QDateTime modified;
};

// Loads and checks the image file; on failure message is the operator's one line and image is
// left as it was.
bool LoadStationImage(const QString& file, TStationImage& image, QString& message);

// The CRC-32 of data, continued from crc (0 to begin).
uint32_t Crc32(const char* data, size_t size, uint32_t crc = 0);

// "SHA-256 0123456789abcdef  CRC32 1A2B3C4D": the first 16 digits of the SHA-256.
QString SumsText(const TStationImage& image);

// Whether the file on disk is no longer the bytes loaded: changed, replaced or gone. A file
// whose size and time are as they were is not read again; one touched with its bytes kept takes
// its new size and time, so it is read once per touch.
bool ChangedOnDisk(TStationImage& image);

}  // namespace velkup
