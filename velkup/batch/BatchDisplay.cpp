/*
 * Turns the ports' events into output for velkup-batch, one TLine per port, with every change made
 * under mu_. On a terminal the events only update the lines, and DrawLocked writes all of them,
 * plus the note, as one frame through writer_; Redraw and End call it. Without a terminal the
 * events print plain lines straight away. When --watch is on, UnitDone prints a record for each
 * unit, and Waiting resets the line for the next unit. End draws the last frame once and closes
 * both writers. SummaryTable and its helpers build the end-of-run table from the unit records.
 */
#include "BatchDisplay.h"

#include <algorithm>

#include "TextTable.h"
#include "UpdateHistory.h"

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velkup {

namespace {

// Minutes are not wrapped into hours: 125,400 ms is 125 s, which gives "2:05".
QString Elapsed(qint64 ms) {
  const qint64 s = ms / 1000;
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Upper-case hex padded to at least five digits, so 0x1A00 gives "0x01A00"; longer addresses are
// not cut.
QString BlockHex(uint32_t address) {
  return QStringLiteral("0x") +
         QString::number(address, 16).toUpper().rightJustified(5, QLatin1Char('0'));
}

QString FailureNote(const TImageReport& r) {
  return QStringLiteral("%1 failed at block %2: %3")
      .arg(ImageTitle(r.image), BlockHex(r.failedBlockAddress), FailureText(r));
}

// Integer percentage rounded down, with 0 for an image of no blocks: 7 of 9 blocks gives 77.
uint32_t Percent(uint32_t written, uint32_t blocks) {
  return blocks ? written * 100 / blocks : 0;
}

// Whether both go to the same terminal.
bool SameTerminal([[maybe_unused]] std::FILE* a, [[maybe_unused]] std::FILE* b) {
#ifdef Q_OS_UNIX
  struct stat sa {
  }, sb{};
  // True only when a is a terminal and b is a character device with the same device number, that
  // is, the same terminal.
  return ::isatty(::fileno(a)) == 1 && ::fstat(::fileno(a), &sa) == 0 &&
         ::fstat(::fileno(b), &sb) == 0 && sa.st_rdev == sb.st_rdev && S_ISCHR(sb.st_mode);
#else
  return false;
#endif
}

int TerminalColumns([[maybe_unused]] std::FILE* out) {
#ifdef Q_OS_UNIX
  winsize ws{};
  // Falls back to 80 columns when the size query fails or reports zero columns.
  if (::ioctl(::fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
#endif
  return 80;
}

}  // namespace

TBatchDisplay::TBatchDisplay(std::FILE* out, bool terminal, const QStringList& ports, bool watch,
                             std::FILE* err)
    : out_(out),
      terminal_(terminal),
      ports_(ports),
      watch_(watch),
      warningsAbove_(terminal && SameTerminal(out, err)),
      lines_(static_cast<size_t>(ports.size())),
      writer_(out),
      warnings_(err) {
  // All port names are padded to the longest one, and to at least 4 characters, so the columns of
  // the lines stay aligned.
  int width = 4;
  for (const QString& p : ports) width = std::max(width, static_cast<int>(p.size()));
  for (qsizetype i = 0; i < ports.size(); ++i) {
    lines_[static_cast<size_t>(i)].port = ports[i].leftJustified(width);
    lines_[static_cast<size_t>(i)].phase = QStringLiteral("waiting");
  }
}

void TBatchDisplay::Print(const QString& text, bool keep) {
  writer_.Line(text.toLocal8Bit(), keep);
}

void TBatchDisplay::Warn(const QString& text) {
  (warningsAbove_ ? writer_ : warnings_).Line(text.toLocal8Bit(), true);
}

void TBatchDisplay::UnitStarted(int port) {
  std::lock_guard lock(mu_);
  // port indexes lines_ without a check, so it must be below the number of ports given to the
  // constructor.
  TLine& l = lines_[static_cast<size_t>(port)];
  l.since.start();
  l.phase = QStringLiteral("starting");
  l.serial.clear();
  l.hasImage = false;
  l.failures.clear();
  l.endedMs = -1;
  l.finishing = false;
}

void TBatchDisplay::Activity(int port, const QString& text) {
  std::lock_guard lock(mu_);
  TLine& l = lines_[static_cast<size_t>(port)];
  l.phase = text;
  // Clearing hasImage makes LineText show this text in place of the image progress.
  l.hasImage = false;
}

void TBatchDisplay::StateChanged(int port, TPortState state) {
  switch (state) {
    case TPortState::WaitingForUnit:
      Waiting(port, QStringLiteral("waiting for a unit"), false);
      break;
    case TPortState::Identifying:
      Activity(port, QStringLiteral("identifying"));
      break;
    // The line is left as it is here; PhaseChanged and Progress fill it during the update.
    case TPortState::Updating:  // the sequence's phases follow
      break;
    case TPortState::CheckingComeBack:
      Activity(port, QStringLiteral("checking that it comes back"));
      break;
    case TPortState::WaitingForRemoval:
      Waiting(port, QStringLiteral("waiting for the unit to be taken away"), true);
      break;
  }
}

void TBatchDisplay::Identified(int port, const TUnitCheck& check) {
  std::lock_guard lock(mu_);
  lines_[static_cast<size_t>(port)].serial = SerialText(check);
}

void TBatchDisplay::Checked(int port, const TUnitCheck& check) {
  Activity(port, ComeBackText(check));
}

void TBatchDisplay::Waiting(int port, const QString& text, bool keepSerial) {
  std::lock_guard lock(mu_);
  TLine& l = lines_[static_cast<size_t>(port)];
  // Waiting for removal keeps the serial number, so the unit that is left on the port can still be
  // seen.
  if (!keepSerial) l.serial.clear();
  l.since.start();
  l.phase = text;
  l.hasImage = false;
  l.failures.clear();
  l.endedMs = -1;
  l.finishing = false;
}

void TBatchDisplay::Finishing(int port) {
  std::lock_guard lock(mu_);
  lines_[static_cast<size_t>(port)].finishing = true;
  // On a terminal the finishing text appears through LineText instead.
  if (!terminal_)
    Print(lines_[static_cast<size_t>(port)].port.trimmed() + QStringLiteral(": ") + FinishingText(),
          true);
}

void TBatchDisplay::UnitDone(int port, const TUnitRecord& record) {
  std::lock_guard lock(mu_);
  TLine& l = lines_[static_cast<size_t>(port)];
  l.finishing = false;
  if (!watch_) {
    // Freezes the elapsed time, so LineText stops the clock and adds "done".
    l.endedMs = l.since.isValid() ? l.since.elapsed() : 0;
    l.phase = QStringLiteral("done");
    return;
  }
  // On a terminal, above the ports' lines, which are drawn again below it.
  Print(UnitLine(ports_[port], record), true);
  DrawLocked();
}

void TBatchDisplay::PhaseChanged(int port, TPhase phase) {
  std::lock_guard lock(mu_);
  lines_[static_cast<size_t>(port)].phase = QString::fromLatin1(PhaseText(phase));
}

void TBatchDisplay::Progress(int port, const TImageReport& r) {
  std::lock_guard lock(mu_);
  TLine& l = lines_[static_cast<size_t>(port)];
  // A report for a new image, or for a different one, restarts the image timer and the 10 % steps.
  const bool starting = !l.hasImage || l.image != r.image;
  if (starting) {
    l.hasImage = true;
    l.image = r.image;
    l.tenths = 0;
    l.imageSince.start();
  }
  l.written = r.blocksWritten;
  l.blocks = r.blocks;
  const QString title = ImageTitle(r.image);
  const QString head = l.port.trimmed() + QStringLiteral(": ") + title;
  // Seconds with one decimal: 12,345 ms gives "12.3".
  const QString time = QString::number(static_cast<double>(l.imageSince.elapsed()) / 1000, 'f', 1);
  // A failure is always added to the line, which is how it shows on a terminal; a plain line is
  // printed only without one.
  if (r.failure != TImageFailure::None) {
    l.failures << FailureNote(r);
    if (!terminal_)
      Print(QStringLiteral("%1: %2 (%3/%4 blocks written, %5 s)")
                .arg(l.port.trimmed(), FailureNote(r))
                .arg(r.blocksWritten)
                .arg(r.blocks)
                .arg(time),
            true);
    return;
  }
  // On a terminal, progress is shown only by the next frame.
  if (terminal_) return;
  // The test for a new image comes first, so an image of 0 blocks prints "started", not "written".
  if (starting && r.blocksWritten == 0) {
    Print(QStringLiteral("%1 started (%2 blocks)").arg(head).arg(r.blocks), false);
  } else if (r.blocksWritten == r.blocks) {
    Print(QStringLiteral("%1 written (%2/%2 blocks, %3 s)").arg(head).arg(r.blocks).arg(time),
          false);
  } else {
    // Prints each 10 % step at most once: 37 of 200 blocks gives 18 %, step 1, "10%"; 45 of 200
    // gives 22 %, step 2, "20%".
    const uint32_t tenths = Percent(r.blocksWritten, r.blocks) / 10;
    if (tenths > l.tenths) {
      l.tenths = tenths;
      Print(QStringLiteral("%1 %2% (%3/%4 blocks)")
                .arg(head)
                .arg(tenths * 10)
                .arg(r.blocksWritten)
                .arg(r.blocks),
            false);
    }
  }
}

QString TBatchDisplay::LineText(const TLine& l) const {
  // Uses the frozen time once the port is done, else the running time, else 0.
  const qint64 ms = l.endedMs >= 0 ? l.endedMs : l.since.isValid() ? l.since.elapsed() : 0;
  QString text = l.port + QStringLiteral("  ");
  if (!l.serial.isEmpty()) text += l.serial + QStringLiteral("  ");
  // A negative width in arg left-justifies, so the block total is padded on the right.
  if (l.hasImage)
    text += QStringLiteral("%1 %2% %3/%4")
                .arg(ImageTitle(l.image).leftJustified(10))
                .arg(Percent(l.written, l.blocks), 3)
                .arg(l.written, 4)
                .arg(l.blocks, -4);
  else
    text += l.phase.leftJustified(25);
  text += QStringLiteral("  ") + Elapsed(ms);
  if (l.endedMs >= 0) text += QStringLiteral("  done");
  if (l.finishing) text += QStringLiteral("  ") + FinishingText();
  if (!l.failures.isEmpty()) text += QStringLiteral("  ") + l.failures.join(QStringLiteral("; "));
  return text;
}

void TBatchDisplay::DrawLocked() {
  if (!terminal_ || closed_) return;
  const int columns = TerminalColumns(out_);
  QByteArray text;
  QStringList lines;
  for (const TLine& l : lines_) lines << LineText(l);
  // A note once shown keeps its line, blank when it has gone.
  if (!note_.isEmpty() || noteShown_) {
    lines << note_;
    noteShown_ = true;
  }
  for (const QString& line : lines)
    text += "\r" + line.left(std::max(1, columns - 1)).toLocal8Bit() + "\x1b[K\n";
  writer_.Frame(text, static_cast<int>(lines.size()));
}

void TBatchDisplay::Redraw() {
  std::lock_guard lock(mu_);
  DrawLocked();
}

void TBatchDisplay::SetNote(const QString& note) {
  std::lock_guard lock(mu_);
  // An unchanged note is ignored, so no plain line is repeated.
  if (note == note_) return;
  note_ = note;
  if (!terminal_ && !closed_)
    Print(note.isEmpty() ? QStringLiteral("records: every line forwarded") : note, true);
}

void TBatchDisplay::End(const QString& last) {
  std::lock_guard lock(mu_);
  // A second End does nothing; the last frame is drawn before closed_ is set, because DrawLocked
  // skips drawing once closed.
  if (closed_) return;
  DrawLocked();
  closed_ = true;
  writer_.End(last.toLocal8Bit());
  warnings_.End();
}

bool TBatchDisplay::Ended() const {
  return writer_.Ended() && warnings_.Ended();
}

void TBatchDisplay::Close() {
  // End first, so the last frame and `last` reach the writer before both are finished.
  End();
  writer_.Finish();
  warnings_.Finish();
}

// False when no image was chosen at all, even though nothing failed.
bool PortWritten(const TRunReport& run) {
  bool any = false;
  for (const TImageReport& r : run.images) {
    if (!r.chosen) continue;
    any = true;
    if (!r.Written()) return false;
  }
  return any;
}

QString PortResultText(const TRunReport& run) {
  QStringList failures;
  for (const TImageReport& r : run.images)
    if (r.chosen && !r.Written()) failures << FailureNote(r);
  return failures.isEmpty() ? QStringLiteral("ok") : failures.join(QStringLiteral("; "));
}

namespace {

// The unit's result in the table: "ok", or what failed.
QString UnitResultText(const TUnitRecord& u) {
  QStringList why;
  // u.result is shown only when every chosen image was written and no reason is given.
  if (!PortWritten(u.run)) why << PortResultText(u.run);
  if (!u.reason.isEmpty()) why << u.reason;
  return why.isEmpty() ? u.result : why.join(QStringLiteral("; "));
}

QString PartText(const TUnitCheck& c) {
  if (!c.before) return QStringLiteral("-");
  const QString before = c.before->partNumber;
  // Shows "before -> after" only when the unit answered after the update with a different part
  // number.
  if (c.after.identity && c.after.identity->partNumber != before)
    return before + QStringLiteral(" -> ") + c.after.identity->partNumber;
  return before;
}

// The device a port name led to, "-" when it led to none.
QString TargetText(const TRunReport& run) {
  return run.target.isEmpty() ? QStringLiteral("-") : run.target;
}

QString CameBackCell(const TUnitCheck& c) {
  if (!c.verified) return QStringLiteral("-");
  if (!c.after.back) return QStringLiteral("no");
  return QString::number(c.after.seconds, 'f', 1) + QStringLiteral(" s");
}

}  // namespace

QString SummaryTable(const QStringList& ports, const std::vector<TUnitRecord>& units) {
  using zelnet_ports::Align;
  // Numbers to the right, texts to the left.
  zelnet_ports::TextTable table(
      {"PORT", "TARGET", "SERIAL", "PART", "RESULT", "BLOCKS", "DURATION", "CAME BACK"},
      {Align::Left, Align::Left, Align::Left, Align::Left, Align::Left, Align::Right,
       Align::Right});
  for (const TUnitRecord& u : units) {
    uint32_t blocks = 0;
    // Adds up the blocks written by every image in the report, whether chosen or not.
    for (const TImageReport& r : u.run.images) blocks += r.blocksWritten;
    table.Add({ports[u.port], TargetText(u.run), SerialText(u.check), PartText(u.check),
               UnitResultText(u), QString::number(blocks),
               QString::number(u.run.seconds, 'f', 1) + QStringLiteral(" s"),
               CameBackCell(u.check)});
  }
  return table.Text();
}

}  // namespace velkup
