// The writer between the production line's threads and standard output, on a real pipe that is
// full before anything is written and read only later: the callers never wait; the lines that
// matter all come out, in order, the progress beyond the bound is dropped and counted; the ports'
// lines of a terminal are drawn once for many redraws, in place of the last ones drawn; a reader
// gone ends the output, not the callers. And velkup-batch's warnings on a real terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <thread>

#include "BatchDisplay.h"
#include "OutputWriter.h"

using velkup::TOutputWriter;

namespace {

// A pipe, full unless told otherwise: any write to it then waits for the reader.
struct Pipe {
  int fds[2] = {-1, -1};
  qint64 filler = 0;
  std::FILE* out = nullptr;

  explicit Pipe(bool full = true) {
    EXPECT_EQ(::pipe(fds), 0);
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    const QByteArray x(4096, 'x');
    for (ssize_t n; full && (n = ::write(fds[1], x.constData(), x.size())) > 0;) filler += n;
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);
    out = ::fdopen(fds[1], "w");
  }
  ~Pipe() {
    if (out) std::fclose(out);
    if (fds[0] >= 0) ::close(fds[0]);
  }
  // Waits for exactly `count` bytes.
  QByteArray Read(qsizetype count) {
    QByteArray got;
    char buf[4096];
    while (got.size() < count) {
      const ssize_t n = ::read(fds[0], buf, std::min<size_t>(sizeof buf, count - got.size()));
      if (n <= 0) break;
      got.append(buf, n);
    }
    return got;
  }
  // Everything written, up to the writer's end; the filler left out.
  QByteArray ReadToEnd() {
    QByteArray all;
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, n);
    return all.mid(filler);
  }
};

}  // namespace

TEST(OutputWriter, ALineThatIsNotReadNeverHoldsTheCallersAndWhatMattersComesOutInOrder) {
  Pipe pipe;
  ASSERT_GT(pipe.filler, 0);
  QByteArray written;
  {
    TOutputWriter writer(pipe.out);
    // Several threads at once, as the ports are: none waits for the pipe.
    constexpr int kThreads = 4, kUnits = 500, kProgress = 4000;
    std::vector<std::thread> ports;
    for (int t = 0; t < kThreads; ++t)
      ports.emplace_back([&writer, t] {
        for (int i = 0; i < kProgress; ++i) {
          writer.Line("port " + QByteArray::number(t) + " progress " + QByteArray::number(i) +
                          QByteArray(40, '.'),
                      false);
          if (i % (kProgress / kUnits) == 0)
            writer.Line("port " + QByteArray::number(t) + " unit " +
                            QByteArray::number(i / (kProgress / kUnits)),
                        true);
        }
      });
    for (std::thread& t : ports) t.join();
    const uint64_t dropped = writer.Dropped();
    EXPECT_GT(dropped, 0u);
    // Read now: the writer goes on, and ends once everything waiting is out.
    std::thread reader([&] { written = pipe.ReadToEnd(); });
    writer.Finish();
    std::fclose(pipe.out);
    pipe.out = nullptr;
    reader.join();

    const QList<QByteArray> lines = written.split('\n');
    std::vector<int> next(kThreads, 0);
    uint64_t told = 0, progress = 0;
    const QRegularExpression leftOut(
        "^([0-9]+) lines of output left out: the output was not "
        "read meanwhile$");
    for (const QByteArray& l : lines) {
      const QString line = QString::fromLatin1(l);
      if (const auto m = leftOut.match(line); m.hasMatch()) {
        told += m.captured(1).toULongLong();
      } else if (line.contains(" unit ")) {
        const int t = line.section(' ', 1, 1).toInt();
        EXPECT_EQ(line.section(' ', 3, 3).toInt(), next[static_cast<size_t>(t)]++) << l.data();
      } else if (line.contains(" progress ")) {
        ++progress;
      } else {
        EXPECT_TRUE(line.isEmpty()) << l.data();
      }
    }
    // Every unit line of every thread, in its order; every line dropped was counted and told.
    for (int n : next) EXPECT_EQ(n, kUnits);
    EXPECT_EQ(told, dropped);
    EXPECT_EQ(progress + dropped, static_cast<uint64_t>(kThreads * kProgress));
  }
}

TEST(OutputWriter, RedrawsWhileHeldAreDrawnOnceInPlaceAndALineGoesAboveThem) {
  Pipe pipe(false);
  TOutputWriter writer(pipe.out);
  const QByteArray first = "\rA first\x1b[K\n\rB\x1b[K\n";
  writer.Frame(first, 2);
  ASSERT_EQ(pipe.Read(first.size()), first);
  // A line longer than the pipe holds: the writer is held in the middle of it.
  const QByteArray longLine(100000, 'L');
  writer.Line(longLine, true);
  for (int i = 0; i < 1000; ++i)
    writer.Frame("\rA " + QByteArray::number(i) + "\x1b[K\n\rB\x1b[K\n", 2);
  writer.Line("COM1  SN-1  ok", true);
  writer.Frame("\rA last\x1b[K\n\rB last\x1b[K\n", 2);
  QByteArray written;
  std::thread reader([&] { written = pipe.ReadToEnd(); });
  writer.Finish();
  std::fclose(pipe.out);
  pipe.out = nullptr;
  reader.join();

  // The line goes over the frame on the screen (up two rows, the rest cleared below it).
  EXPECT_TRUE(written.startsWith("\x1b[2A\r" + longLine + "\x1b[J\n")) << written.left(10).data();
  // The redraws that waited are drawn as one, the last, below the last line.
  EXPECT_LE(written.count("\rA "), 3) << written.toStdString();
  EXPECT_TRUE(written.endsWith("COM1  SN-1  ok\x1b[J\n\rA last\x1b[K\n\rB last\x1b[K\n"))
      << written.right(200).toStdString();
  // Nothing is drawn after Finish.
  writer.Frame("\rA again\x1b[K\n\rB\x1b[K\n", 2);
  EXPECT_EQ(writer.Dropped(), 0u);
}

TEST(OutputWriter, AReaderGoneEndsTheOutputNotTheCallers) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  TOutputWriter writer(pipe.out);
  writer.Line("first", true);
  ::close(pipe.fds[0]);  // the reader goes away while the writer waits on the full pipe
  pipe.fds[0] = -1;
  for (int i = 0; i < 100000; ++i) writer.Line("more", i % 100 == 0);
  writer.Finish();  // ends: the failed output is given up
  writer.Line("after the end", true);
  ::signal(SIGPIPE, SIG_DFL);
}

// On a terminal the ports' lines are drawn in place: a warning for the same terminal goes above
// them (a line written below would be drawn over by the next redraw); one for elsewhere goes there.
TEST(BatchDisplay, AWarningOnTheTerminalOfThePortsLinesIsWrittenAboveThem) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  QByteArray shown;
  // Reads until `text` has been shown (or the terminal is gone).
  const auto readUntil = [&](const QByteArray& text) {
    char buf[4096];
    for (ssize_t n; !shown.contains(text) && (n = ::read(master, buf, sizeof buf)) > 0;)
      shown.append(buf, n);
  };
  std::FILE* elsewhere = std::tmpfile();
  for (std::FILE* err : {::fdopen(::dup(slave), "w"), elsewhere}) {
    std::FILE* out = ::fdopen(::dup(slave), "w");
    {
      const QStringList ports =
          err == elsewhere ? QStringList{"COM3", "COM4"} : QStringList{"COM1", "COM2"};
      velkup::TBatchDisplay display(out, true, ports, true, err);
      display.Redraw();
      readUntil("\r" + ports[1].toLatin1());  // the ports' lines are on the terminal
      display.Warn(err == elsewhere ? "to elsewhere" : "to the terminal");
      display.Redraw();
      display.Close();
    }
    std::fclose(out);
    if (err != elsewhere) std::fclose(err);
  }
  ::close(slave);
  readUntil("the end, when the terminal is gone");
  ::close(master);

  const qsizetype at = shown.indexOf("to the terminal");
  ASSERT_GE(at, 5) << shown.toStdString();
  EXPECT_EQ(shown.mid(at - 5, 5), QByteArray("\x1b[2A\r"));
  EXPECT_TRUE(shown.mid(at).startsWith("to the terminal\x1b[J\n\rCOM1"));
  EXPECT_FALSE(shown.contains("to elsewhere"));
  std::rewind(elsewhere);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, elsewhere), nullptr);
  EXPECT_STREQ(line, "to elsewhere\n");
  std::fclose(elsewhere);
}
