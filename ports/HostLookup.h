// Name resolution within a deadline. The system's resolver blocks for as long as its name servers
// take (seconds per server and attempt): it runs on a thread of its own, and the caller stops
// waiting at its deadline, keeping a window alive meanwhile if it asks to.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

namespace zelnet_ports {

// Whether `host` is an IPv4 or IPv6 address in numbers rather than a name.
bool IsIpAddress(const QString& host);

// The numeric addresses of `host` ("192.0.2.13", "fe80::1%eth0"), at most eight, each once; a
// numeric host is its own address. Waits until `deadline` at most, calling `idle` (when set)
// about every 10 ms. False with the reason ("does not resolve: ...", "did not resolve within
// N s") otherwise.
bool LookUpHost(const QString& host, std::chrono::steady_clock::time_point deadline,
                const std::function<void()>& idle, QStringList& addresses, QString& error);

}  // namespace zelnet_ports
