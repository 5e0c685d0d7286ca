// What a long watch shift costs velkup-batch's report, and what a port pays to hand a line to
// standard output that nobody reads. It prints:
//   1. a shift of 3,000 units (three images each) through the watch report: the bytes handed to
//      write() and the time, units added in place, against the report rewritten whole after
//      every unit as velkup-batch used to
//   2. the time one Line() takes in the ports' threads (four of them) while standard output is
//      a full pipe: the median, the 99.9th percentile and the largest, over 400,000 lines
// Run by hand: build/bench/velkup_batch/bench_velkup_output [--units N].
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "BatchReport.h"
#include "OutputWriter.h"

namespace {

using namespace velkup;

// Bytes this process has handed to write() so far.
qint64 WrittenBytes() {
  QFile io(QStringLiteral("/proc/self/io"));
  if (!io.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : io.readAll().split('\n'))
    if (line.startsWith("wchar: ")) return line.mid(7).toLongLong();
  return -1;
}

TUnitRecord Unit(int i, int ports) {
  TUnitRecord u;
  u.port = i % ports;
  u.started = QDateTime::currentDateTime();
  u.result = QStringLiteral("ok");
  u.seconds = 40.3;
  u.run.target = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT4232H_FT5XQ0%1-if0%2-port0")
                     .arg(u.port)
                     .arg(u.port);
  u.run.seconds = 40.3;
  for (size_t k = 0; k < kImages.size(); ++k) {
    TImageReport& r = u.run.images[k];
    r.image = kImages[k].image;
    r.chosen = true;
    r.blocks = r.blocksWritten = BlockCount(kImages[k]);
  }
  TUnitIdentity id;
  id.serialNumber = QStringLiteral("K21A%1").arg(i, 8, 10, QLatin1Char('0'));
  id.partNumber = QStringLiteral("ZBV-700-EUR");
  u.check.before = id;
  u.check.verified = true;
  u.check.after.back = true;
  u.check.after.seconds = 2.1;
  u.check.after.identity = id;
  return u;
}

struct Cost {
  qint64 bytes = 0;
  double seconds = 0;
  qint64 size = 0;
};

Cost Shift(const QString& path, int units, bool appended) {
  TBatchOptions o;
  o.watch = true;
  o.imageFile = QStringLiteral("/srv/firmware/zbv-700-eur-2.14.vkf");
  o.ports = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"};
  o.reportFile = path;
  const QString sha = QString(64, QLatin1Char('a'));
  Cost c;
  const qint64 before = WrittenBytes();
  QElapsedTimer t;
  t.start();
  if (appended) {
    TBatchReport report(o, sha);
    QString error;
    if (!report.Begin(&error)) std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
    for (int i = 0; i < units; ++i) report.UnitDone(i % 8, Unit(i, 8));
    report.End(&error);
  } else {
    // The report as a whole, written again after every unit.
    TReportFile file(path);
    std::vector<TUnitRecord> done;
    QString error;
    for (int i = 0; i < units; ++i) {
      done.push_back(Unit(i, 8));
      file.Write(WatchReportJson(o.imageFile, sha, o.ports, done), false, &error);
    }
  }
  c.seconds = static_cast<double>(t.elapsed()) / 1000;
  c.bytes = WrittenBytes() - before;
  c.size = QFile(path).size();
  return c;
}

void StalledLines() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  char x[4096];
  std::memset(x, 'x', sizeof x);
  while (::write(fds[1], x, sizeof x) > 0) {
  }
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);
  std::FILE* out = ::fdopen(fds[1], "w");
  std::vector<std::vector<qint64>> ns(4);
  {
    TOutputWriter writer(out);
    std::vector<std::thread> ports;
    for (size_t p = 0; p < ns.size(); ++p)
      ports.emplace_back([&writer, &times = ns[p], p] {
        QElapsedTimer t;
        for (int i = 0; i < 100000; ++i) {
          const QByteArray line = "COM" + QByteArray::number(static_cast<int>(p) + 1) +
                                  ": Encryption 40% (" + QByteArray::number(i) + "/448 blocks)";
          t.start();
          writer.Line(line, i % 100 == 0);
          times.push_back(t.nsecsElapsed());
        }
      });
    for (std::thread& t : ports) t.join();
    std::printf("   lines dropped while held: %llu of 400000\n",
                static_cast<unsigned long long>(writer.Dropped()));
    std::thread reader([fd = fds[0]] {
      char buf[65536];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    });
    writer.Finish();
    std::fclose(out);
    reader.join();
  }
  ::close(fds[0]);
  std::vector<qint64> all;
  for (const auto& v : ns) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  std::printf("   Line() with the output held: median %.2f us, 99.9th %.2f us, largest %.2f us\n",
              static_cast<double>(all[all.size() / 2]) / 1000,
              static_cast<double>(all[all.size() * 999 / 1000]) / 1000,
              static_cast<double>(all.back()) / 1000);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int units = 3000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--units") == 0) units = std::max(1, std::atoi(argv[i + 1]));
  QTemporaryDir dir;
  std::printf("1. a watch shift of %d units through the report\n", units);
  const Cost added = Shift(dir.filePath("added.json"), units, true);
  std::printf("   added in place:        %12lld bytes written, %8.1f s, report %lld bytes\n",
              static_cast<long long>(added.bytes), added.seconds,
              static_cast<long long>(added.size));
  const Cost whole = Shift(dir.filePath("whole.json"), units, false);
  std::printf("   rewritten every unit:  %12lld bytes written, %8.1f s, report %lld bytes\n",
              static_cast<long long>(whole.bytes), whole.seconds,
              static_cast<long long>(whole.size));
  std::printf("2. four ports' lines while standard output is a full pipe\n");
  StalledLines();
  return 0;
}
