/*
 * Turns a host into at most eight distinct numeric address strings without letting the system
 * resolver hold the caller past its deadline. A numeric host is returned as it is. A name goes to
 * getaddrinfo on a thread started by CallWithin. The caller gets the list, the resolver's error
 * text, or a time-out message stating the seconds actually waited.
 */
#include "HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <optional>

#include "IdleWait.h"

namespace zelnet_ports {

namespace {

constexpr int kMaxAddresses = 8;

struct Found {
  int status = 0;
  QStringList addresses;
};

Found Resolve(const QByteArray& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // With the stream type set, getaddrinfo does not list each address once per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  Found found;
  found.status = getaddrinfo(host.constData(), nullptr, &hints, &list);
  // When getaddrinfo fails, the list is never walked. The walk stops once eight distinct addresses
  // are kept.
  for (const addrinfo* a = found.status == 0 ? list : nullptr;
       a && found.addresses.size() < kMaxAddresses; a = a->ai_next) {
    char text[NI_MAXHOST] = {};
    // An entry that cannot be printed as a number is skipped; it does not fail the lookup.
    if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
      continue;
    const QString address = QString::fromLatin1(text);
    if (!found.addresses.contains(address)) found.addresses << address;
  }
  if (list) freeaddrinfo(list);
  return found;
}

}  // namespace

bool IsIpAddress(const QString& host) {
  unsigned char buffer[sizeof(in6_addr)];
  const QByteArray text = host.toLatin1();
  return inet_pton(AF_INET, text.constData(), buffer) == 1 ||
         inet_pton(AF_INET6, text.constData(), buffer) == 1;
}

bool LookUpHost(const QString& host, std::chrono::steady_clock::time_point deadline,
                const std::function<void()>& idle, QStringList& addresses, QString& error) {
  if (IsIpAddress(host)) {
    addresses = QStringList{host};
    return true;
  }
  const auto started = std::chrono::steady_clock::now();
  const QByteArray name = host.toUtf8();
  const std::optional<Found> found =
      CallWithin<Found>([name] { return Resolve(name); }, {}, deadline, idle);
  if (!found) {
    // For example, a deadline two seconds away that passes gives "did not resolve within 2.0 s".
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    error = QStringLiteral(
                "the name %1 did not resolve within %2 s (no answer from the name "
                "server)")
                .arg(host)
                .arg(seconds, 0, 'f', 1);
    return false;
  }
  // A status of zero with no addresses happens when every entry failed getnameinfo.
  if (found->status != 0 || found->addresses.isEmpty()) {
    error = QStringLiteral("the name %1 does not resolve (%2)")
                .arg(host, found->status ? QString::fromLocal8Bit(gai_strerror(found->status))
                                         : QStringLiteral("no address"));
    return false;
  }
  addresses = found->addresses;
  return true;
}

}  // namespace zelnet_ports
