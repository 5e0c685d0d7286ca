// Parses arbitrary text as a target, as a port map, the environment or a command line gives it,
// and checks that what is accepted is whole: a kind that fits the text, a port in range, a
// fingerprint of 32 bytes on an rfc2217s target alone, and the same result when parsed again.
#include <QString>
#include <cstddef>
#include <cstdint>

#include "Target.h"

using zelnet_ports::Target;
using zelnet_ports::TargetKind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString error;
  const std::optional<Target> t = zelnet_ports::ParseTarget(text, &error);
  if (!t) {
    if (error.isEmpty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  if (t->text != text) __builtin_trap();
  for (const QChar c : text)
    if (c.category() == QChar::Other_Control) __builtin_trap();
  switch (t->kind) {
    case TargetKind::Device:
      if (!text.startsWith(QLatin1Char('/'))) __builtin_trap();
      break;
    case TargetKind::Gensio:
      if (t->gensio.trimmed().isEmpty() || QStringLiteral("gensio:") + t->gensio != text)
        __builtin_trap();
      break;
    case TargetKind::Rfc2217:
    case TargetKind::Rfc2217Tls:
    case TargetKind::Tcp:
      if (t->host.isEmpty() || t->port == 0) __builtin_trap();
      if (!t->fingerprint.isEmpty() &&
          (t->kind != TargetKind::Rfc2217Tls || t->fingerprint.size() != 32))
        __builtin_trap();
      if (!t->fingerprint.isEmpty() && zelnet_ports::FingerprintText(t->fingerprint).size() != 95)
        __builtin_trap();
      break;
  }
  const std::optional<Target> again = zelnet_ports::ParseTarget(t->text);
  if (!again || again->kind != t->kind || again->host != t->host || again->port != t->port ||
      again->fingerprint != t->fingerprint || again->gensio != t->gensio)
    __builtin_trap();
  return 0;
}
