// The window's bit-mask edit texts as Qt holds them, read by the plain rule of WindowChoices.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <string_view>

#include "WindowChoices.h"

namespace velkor {

// The bit-mask edits' three texts into three bytes (ParseBitEdits); a character outside Latin-1
// turns into '?', which is refused like any other wrong character.
inline bool ParseBitTexts(const std::array<QString, 3>& texts, std::array<uint8_t, 3>& bytes) {
  std::array<QByteArray, 3> latin1;
  std::array<std::string_view, 3> views;
  for (size_t i = 0; i < 3; ++i) {
    latin1[i] = texts[i].toLatin1();
    views[i] = std::string_view(latin1[i].constData(), static_cast<size_t>(latin1[i].size()));
  }
  return ParseBitEdits(views, bytes);
}

}  // namespace velkor
