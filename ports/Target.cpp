/*
 * Turns a target's text into a Target by its start: a leading '/' makes a device path, taken as
 * written; "gensio:" takes the rest as a stack; anything else must match one pattern for tcp,
 * rfc2217 and rfc2217s, with host, port and an optional pin. Every refusal goes through Fail,
 * which fills the reason when asked and returns nothing.
 */
#include "Target.h"

#include <QRegularExpression>
#include <algorithm>

namespace zelnet_ports {

namespace {

std::optional<Target> Fail(QString* error, const QString& why) {
  if (error) *error = why;
  return std::nullopt;
}

}  // namespace

std::optional<Target> ParseTarget(const QString& text, QString* error) {
  Target t;
  t.text = text;
  if (text.isEmpty()) return Fail(error, QStringLiteral("empty target"));
  // No form has them, and a line break would end a line of a port map in the middle.
  if (std::any_of(text.begin(), text.end(),
                  [](QChar c) { return c.category() == QChar::Other_Control; }))
    return Fail(error, QStringLiteral("a target holds no control characters"));
  // Nothing after the slash is checked, so any path passes here, whether or not it exists.
  if (text.startsWith(QLatin1Char('/'))) {
    t.kind = TargetKind::Device;
    return t;
  }
  if (text.startsWith(QLatin1String("gensio:"))) {
    t.kind = TargetKind::Gensio;
    // 7 is the length of "gensio:"; a stack of blanks alone is refused.
    t.gensio = text.mid(7);
    if (t.gensio.trimmed().isEmpty()) return Fail(error, QStringLiteral("empty gensio stack"));
    return t;
  }
  // HOST is a name, an IPv4 address or an IPv6 address in brackets; rfc2217s may pin the
  // server's certificate by its SHA-256 fingerprint.
  static const QRegularExpression net(
      QStringLiteral("^(rfc2217s|rfc2217|tcp)://(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9_.-]+):([0-9]{1,5})"
                     "(\\?fingerprint=sha256:([0-9A-Fa-f:]+))?$"));
  const QRegularExpressionMatch m = net.match(text);
  if (!m.hasMatch()) {
    return Fail(error, QStringLiteral("not a device path (/dev/...) nor rfc2217://HOST:PORT, "
                                      "rfc2217s://HOST:PORT[?fingerprint=sha256:HEX], "
                                      "tcp://HOST:PORT or gensio:STACK"));
  }
  const QString scheme = m.captured(1);
  t.kind = scheme == QLatin1String("tcp")       ? TargetKind::Tcp
           : scheme == QLatin1String("rfc2217") ? TargetKind::Rfc2217
                                                : TargetKind::Rfc2217Tls;
  t.host = m.captured(2);
  // "[::1]" becomes "::1", so host never holds the brackets.
  if (t.host.startsWith(QLatin1Char('['))) t.host = t.host.mid(1, t.host.size() - 2);
  const int port = m.captured(3).toInt();
  // The pattern allows up to five digits, so "0" and "70000" get this far and are refused here.
  if (port < 1 || port > 65535) return Fail(error, QStringLiteral("port out of 1-65535"));
  t.port = static_cast<quint16>(port);
  // Group 4 is the whole "?fingerprint=sha256:..." part; the scheme is checked only after the
  // pattern matched.
  if (m.hasCaptured(4)) {
    if (t.kind != TargetKind::Rfc2217Tls)
      return Fail(error, QStringLiteral("a fingerprint goes with rfc2217s:// alone"));
    QString hex = m.captured(5);
    // Colons only separate digits, so they are dropped before counting.
    hex.remove(QLatin1Char(':'));
    t.fingerprint = QByteArray::fromHex(hex.toLatin1());
    // Both counts are checked; "AB:CD" leaves 4 digits and is refused.
    if (hex.size() != 64 || t.fingerprint.size() != 32)
      return Fail(error, QStringLiteral("a sha256 fingerprint has 64 hexadecimal digits"));
  }
  return t;
}

QString FingerprintText(const QByteArray& digest) {
  return QString::fromLatin1(digest.toHex(':').toUpper());
}

}  // namespace zelnet_ports
