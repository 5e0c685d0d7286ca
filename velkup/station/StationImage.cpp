/*
 * Loads the run's image and computes a CRC-32 over the chunks LoadRunImage passes to its callback.
 * It records the file's size and time, formats the short sums line, and later tells whether the
 * file on disk still holds the loaded bytes. ChangedOnDisk depends on the size, time and SHA-256
 * that LoadStationImage stored.
 */
#include "StationImage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <array>

namespace velkup {

namespace {

const std::array<uint32_t, 256> kCrcTable = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Each entry is its byte shifted right eight times, with the polynomial xored in whenever the
    // bit shifted out was set.
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}();

}  // namespace

uint32_t Crc32(const char* data, size_t size, uint32_t crc) {
  // The inversion on entry and on exit lets calls chain. Passing the result for one chunk as crc
  // for the next gives the CRC of both chunks together.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i)
    crc = kCrcTable[(crc ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool LoadStationImage(const QString& file, TStationImage& image, QString& message) {
  // Built aside, so image keeps its old value when loading fails.
  TStationImage loaded;
  const QFileInfo before(file);
  if (!LoadRunImage(file, loaded.run, message, [&](const char* data, size_t n) {
        loaded.crc32 = Crc32(data, n, loaded.crc32);
      }))
    return false;
  loaded.size = before.size();
  loaded.modified = before.lastModified();
  image = std::move(loaded);
  return true;
}

QString SumsText(const TStationImage& image) {
  return QStringLiteral("SHA-256 %1  CRC32 %2")
      .arg(image.run.sha256.left(16),
           QString::number(image.crc32, 16).toUpper().rightJustified(8, QLatin1Char('0')));
}

bool ChangedOnDisk(TStationImage& image) {
  const QFileInfo now(image.run.file);
  if (!now.isFile()) return true;
  // An unchanged size and time are taken as unchanged bytes, and the file is not read.
  if (now.size() == image.size && now.lastModified() == image.modified) return false;
  // Touched or rewritten: whether its bytes are still those loaded.
  QFile f(image.run.file);
  if (now.size() > static_cast<qint64>(kMaxImageFileSize) || !f.open(QIODevice::ReadOnly))
    return true;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&f)) return true;
  if (QString::fromLatin1(hash.result().toHex()) != image.run.sha256) return true;
  // Same bytes: the new size and time are kept, so the next check skips the read again.
  image.size = now.size();
  image.modified = now.lastModified();
  return false;
}

}  // namespace velkup
