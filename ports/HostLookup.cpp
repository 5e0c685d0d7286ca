#include "HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "IdleWait.h"

namespace zelnet_ports {

namespace {

constexpr int kMaxAddresses = 8;

// What the resolving thread and the waiting caller share; the thread may outlive the wait.
struct Lookup {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  int status = 0;
  QStringList addresses;
};

void Resolve(const std::shared_ptr<Lookup>& lookup, const QByteArray& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(host.constData(), nullptr, &hints, &found);
  QStringList addresses;
  for (const addrinfo* a = status == 0 ? found : nullptr; a && addresses.size() < kMaxAddresses;
       a = a->ai_next) {
    char text[NI_MAXHOST] = {};
    if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
      continue;
    const QString address = QString::fromLatin1(text);
    if (!addresses.contains(address)) addresses << address;
  }
  if (found) freeaddrinfo(found);
  std::lock_guard lock(lookup->m);
  lookup->status = status;
  lookup->addresses = addresses;
  lookup->done = true;
  lookup->cv.notify_all();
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
  auto lookup = std::make_shared<Lookup>();
  std::thread(Resolve, lookup, host.toUtf8()).detach();
  std::unique_lock lock(lookup->m);
  if (!WaitUntil(lookup->cv, lock, deadline, idle, [&] { return lookup->done; })) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    error = QStringLiteral(
                "the name %1 did not resolve within %2 s (no answer from the name "
                "server)")
                .arg(host)
                .arg(seconds, 0, 'f', 1);
    return false;
  }
  if (lookup->status != 0 || lookup->addresses.isEmpty()) {
    error = QStringLiteral("the name %1 does not resolve (%2)")
                .arg(host, lookup->status ? QString::fromLocal8Bit(gai_strerror(lookup->status))
                                          : QStringLiteral("no address"));
    return false;
  }
  addresses = lookup->addresses;
  return true;
}

}  // namespace zelnet_ports
