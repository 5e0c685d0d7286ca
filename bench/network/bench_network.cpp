// Validators on other machines, against the simulator paced at 19200 baud: what the network adds
// to an update, with ser2net configured as the README and velkor(1) say (no character delay,
// TCP_NODELAY) and, beside it, with ser2net's defaults.
//   1. Encryption + BV Control (256 blocks) on a local pty, then through ser2net on 127.0.0.1
//      (RFC 2217, and RFC 2217 inside TLS): the whole update's wall time and what the network
//      adds to the pty's (documented: <= 0.5 %, TLS <= 0.8 %; beside it what the median block
//      alone would add, which a loaded machine's stray delays do not move); the reaction per
//      block, from the validator's answer to the next block's first byte (documented: median
//      <= 1 ms); the time each block adds over the pty's typical block (median, p99: each
//      block's reaction less the pty's median one; two runs' p99s apart would tell their stray
//      delays, not the network).
//   2. velkup-batch on four ser2net ports against one: wall time four over one (documented:
//      <= 1.01) and its CPU per port (<= 2 % of a core).
// Run by hand: build/bench/network/bench_network (about six minutes).
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "HexWriter.h"
#include "ScopedEnv.h"
#include "Ser2netRig.h"
#include "UpdateSequence.h"
#include "bvsim.h"

using namespace velkup;
using zelnet::test::Ser2net;

namespace {

constexpr unsigned kBaud = 19200;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct Paced {
  double wall = 0;  // the whole update, Start to Ready
  double blockWall = 0, blockLine = 0;
  std::vector<double> reaction;  // a block's answer written -> the next block's first byte
};

bvsim::Config PacedValidator() {
  bvsim::Config c;
  c.firmwareSize = 0x80000;
  c.baud = kBaud;
  return c;
}

Paced Update(bvsim::Simulator& sim, const QString& port, const QString& file) {
  sim.ScriptPollAnswers({{0x19}});  // a quiet validator: no preparation
  TCommDrv drv(nullptr);
  drv.SetPollingDelay(500);
  TUpdateSequence::TView view;
  view.SetStatus = [](const QString&) {};
  view.SetStartEnabled = [](bool) {};
  view.BVTypeIndex = [] { return 1; };
  view.ImageChecked = [](TImage i) { return i != TImage::Validation; };
  view.ProcessEvents = [] { QCoreApplication::processEvents(); };
  view.ShowError = [](const QString& s) { std::fprintf(stderr, "%s\n", qPrintable(s)); };
  TUpdateSequence seq(drv, view);
  TUpdateOptions options;
  options.portName = port;
  options.baudRateIndex = 1;
  options.fileName = file;
  Paced p;
  QElapsedTimer wall;
  wall.start();
  if (seq.Run(options) != TRunOutcome::Ready) std::fprintf(stderr, "the update failed\n");
  p.wall = static_cast<double>(wall.nsecsElapsed()) * 1e-9;

  std::vector<std::chrono::steady_clock::time_point> blockFirst, answerAt;
  for (const auto& f : sim.ReceivedFrames())
    if (f.Command() == 0x50 && f.SubCommand() == 0x02) blockFirst.push_back(f.first);
  for (const auto& f : sim.SentFrames())
    if (f.bytes.size() == 6 && f.bytes[3] == 0xE0) answerAt.push_back(f.t);
  answerAt.resize(std::min(answerAt.size(), blockFirst.size()));
  if (answerAt.empty()) return p;
  for (size_t i = 0; i + 1 < answerAt.size(); ++i)
    p.reaction.push_back(Seconds(blockFirst[i + 1] - answerAt[i]));
  p.blockWall = Seconds(answerAt.back() - blockFirst.front());
  p.blockLine = static_cast<double>(answerAt.size()) * (268 + 6) * 10.0 / kBaud;
  return p;
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

[[noreturn]] void Fail(const QString& why) {
  std::fprintf(stderr, "%s\n", qPrintable(why));
  std::exit(1);
}

// One update through ser2net serving a paced validator.
Paced UpdateThroughSer2net(Ser2net::Tuning tuning, Ser2net::Kind kind, const QString& file) {
  bvsim::Simulator remote(PacedValidator());
  if (!remote.Start()) Fail("bvsim does not start");
  Ser2net server(tuning);
  const int i = server.Add(remote.SlavePath(), kind);
  QString error;
  if (!server.Start(error)) Fail(error);
  zelnet::test::ScopedEnv tls;
  if (kind == Ser2net::Kind::Rfc2217Tls) {
    tls.Set("XDG_CONFIG_HOME",
            server.Tls().ConfigHome(zelnet::test::TlsBench::Client::Authorised).toUtf8());
  }
  return Update(remote, server.TargetText(i), file);
}

const char* Verdict(bool ok) {
  return ok ? "OK" : "MISSED";
}

void Report(const char* name, const Paced& net, const Paced& pty, double addedTarget, bool judge) {
  const double added = (net.wall - pty.wall) / pty.wall * 100;
  const double reaction = Quantile(net.reaction, 0.5) * 1e3;
  const double medianAdded = Quantile(net.reaction, 0.5) - Quantile(pty.reaction, 0.5);
  std::printf("  %-28s wall %.3f s, +%.2f %%", name, net.wall, added);
  if (judge) std::printf(" (target <= %.1f %%: %s)", addedTarget, Verdict(added <= addedTarget));
  // What every block adding the median would cost: the same figure without the scheduling
  // delays of a loaded machine, which fall on a few blocks.
  std::printf(" [at the median block's cost: +%.2f %%]",
              medianAdded * static_cast<double>(net.reaction.size()) / pty.wall * 100);
  std::printf("; reaction median %.3f ms", reaction);
  if (judge) std::printf(" (target <= 1 ms: %s)", Verdict(reaction <= 1.0));
  std::printf(", p99 %.3f ms\n", Quantile(net.reaction, 0.99) * 1e3);
  std::printf(
      "  %-28s blocks %.3f s over line time %.3f s (%.4f); added per block: median %.3f ms, "
      "p99 %.3f ms\n",
      "", net.blockWall, net.blockLine, net.blockWall / net.blockLine, medianAdded * 1e3,
      (Quantile(net.reaction, 0.99) - Quantile(pty.reaction, 0.5)) * 1e3);
}

double ChildrenCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// velkup-batch on `n` ports through ser2net: its wall time and CPU.
std::pair<double, double> Batch(int n, Ser2net::Tuning tuning, const QString& file) {
  std::vector<std::unique_ptr<bvsim::Simulator>> sims;
  Ser2net server(tuning);
  QStringList args;
  for (int i = 0; i < n; ++i) {
    sims.push_back(std::make_unique<bvsim::Simulator>(PacedValidator()));
    if (!sims.back()->Start()) Fail("bvsim does not start");
    sims.back()->ScriptPollAnswers({{0x19}});
    server.Add(sims.back()->SlavePath(), Ser2net::Kind::Rfc2217);
  }
  QString error;
  if (!server.Start(error)) Fail(error);
  for (int i = 0; i < n; ++i) args << "--port" << server.TargetText(i);
  QTemporaryDir data;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", data.path());
  p.setProcessEnvironment(env);
  const double cpu0 = ChildrenCpu();
  QElapsedTimer wall;
  wall.start();
  p.start(VELKUP_BATCH, args << "--images"
                             << "encryption,bvcontrol" << file);
  p.waitForFinished(-1);
  const double w = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
  if (p.exitCode() != 0) std::fprintf(stderr, "velkup-batch: %s\n", p.readAll().constData());
  return {w, ChildrenCpu() - cpu0};
}

void ReportBatch(const char* name, Ser2net::Tuning tuning, const QString& file, bool judge) {
  const auto one = Batch(1, tuning, file);
  const auto four = Batch(4, tuning, file);
  const double ratio = four.first / one.first;
  std::printf("  %-28s one port %.2f s, four ports %.2f s, ratio %.4f", name, one.first, four.first,
              ratio);
  if (judge) std::printf(" (target <= 1.01: %s)", Verdict(ratio <= 1.01));
  const double perPort = four.second / four.first / 4 * 100;
  std::printf(
      "; CPU one port %.2f %% of a core, four ports %.2f %% per port (target <= 2 %%: %s)\n",
      one.second / one.first * 100, perPort, Verdict(perPort <= 2));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (!Ser2net::Available()) Fail("ser2net, socat or openssl is not installed");
  QTemporaryDir dir;
  const QString file = dir.filePath("image.vkf");
  std::ofstream(file.toStdString()) << zelnet::test::HexImage(0xB000, 0x1B000);

  bvsim::Simulator local(PacedValidator());
  if (!local.Start()) Fail("bvsim does not start");
  const Paced pty = Update(local, QString::fromStdString(local.SlavePath()), file);

  using Tuning = Ser2net::Tuning;
  using Kind = Ser2net::Kind;
  const Paced plain = UpdateThroughSer2net(Tuning::Documented, Kind::Rfc2217, file);
  const Paced tls = UpdateThroughSer2net(Tuning::Documented, Kind::Rfc2217Tls, file);
  const Paced plainDefaults = UpdateThroughSer2net(Tuning::Defaults, Kind::Rfc2217, file);
  const Paced tlsDefaults = UpdateThroughSer2net(Tuning::Defaults, Kind::Rfc2217Tls, file);

  std::printf("Paced at %u baud, Encryption + BV Control (%zu blocks), the whole update:\n", kBaud,
              pty.reaction.size() + 1);
  std::printf(
      "  %-28s wall %.3f s; reaction median %.3f ms, p99 %.3f ms\n"
      "  %-28s blocks %.3f s over line time %.3f s (%.4f)\n",
      "local pty", pty.wall, Quantile(pty.reaction, 0.5) * 1e3, Quantile(pty.reaction, 0.99) * 1e3,
      "", pty.blockWall, pty.blockLine, pty.blockWall / pty.blockLine);
  std::printf("ser2net as the manual configures it (chardelay: false, tcp(nodelay)):\n");
  Report("RFC 2217", plain, pty, 0.5, true);
  Report("RFC 2217 over TLS", tls, pty, 0.8, true);
  std::printf("ser2net with its defaults:\n");
  Report("RFC 2217", plainDefaults, pty, 0.5, false);
  Report("RFC 2217 over TLS", tlsDefaults, pty, 0.8, false);

  std::printf("velkup-batch through ser2net (RFC 2217), paced at %u baud:\n", kBaud);
  ReportBatch("as the manual configures it", Tuning::Documented, file, true);
  ReportBatch("with ser2net's defaults", Tuning::Defaults, file, false);
  return 0;
}
