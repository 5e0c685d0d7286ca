/*
 * Works out and words what became of each unit on a port. SetUnitResult fixes a record's result
 * and reason from its run and its come-back check, and RecordsNotes, UnitLine and UnitHistoryEntry
 * turn a record into text or a history line. TDoneUnit watches a port after its unit is done and
 * tells the old unit from a new one by serial number and by whether it has been seen past
 * power-up. TWatchLedger keeps counts per port under one mutex, so each port's thread may Add
 * while Summary, AllOk or Totals read.
 */
#include "BatchUnits.h"

#include <algorithm>

#include "BatchDisplay.h"
#include "TextTable.h"

namespace velkup {

// Reason carries only the come-back failure; an unwritten image shows only through PortWritten in
// the result. Both must hold for ok, so a unit that came back with an image unwritten still fails.
void SetUnitResult(TUnitRecord& r) {
  r.reason = r.check.CameBack() ? QString() : kDidNotComeBack;
  r.result = PortWritten(r.run) && r.check.CameBack() ? kResultOk : kResultFailed;
}

namespace {

// Power Up, with a bill in the acceptor or in the stacker or without.
bool PowerUp(uint8_t state) {
  // Only the three states from 0x10 to 0x12 inclusive count as power-up; every other state is past
  // it.
  return state >= 0x10 && state <= 0x12;
}

}  // namespace

// A stop shows either as the come-back check's reason or as a chosen image failed with Stopped.
// Images that were not chosen are ignored, even when marked stopped.
bool UnitStopped(const TUnitRecord& r) {
  return r.reason == kStoppedBeforeComeBack ||
         std::any_of(r.run.images.begin(), r.run.images.end(), [](const TImageReport& i) {
           return i.chosen && i.failure == TImageFailure::Stopped;
         });
}

// The serial comes from the identification before the update, or from the one after when the first
// is missing or empty; it stays empty when neither gives one. pastPowerUp_ starts true only when
// the unit answered after its update in a state outside power-up.
TDoneUnit::TDoneUnit(const TUnitRecord& r) {
  if (r.check.before) serial_ = r.check.before->serialNumber;
  if (serial_.isEmpty() && r.check.after.identity) serial_ = r.check.after.identity->serialNumber;
  pastPowerUp_ = r.check.after.back && !PowerUp(r.check.after.status);
}

// A differing serial decides first, and only when both serials are known. Then a power-up answer
// means another unit only if the old one was already seen past power-up. Any other state marks it
// as seen past power-up. Example: the updated unit first answers in power-up, so it is the same
// unit and nothing is marked. It then answers outside power-up, which sets the mark. A later
// power-up answer returns true.
bool TDoneUnit::IsAnother(uint8_t state, const std::optional<TUnitIdentity>& identity) {
  if (identity && !serial_.isEmpty() && !identity->serialNumber.isEmpty() &&
      identity->serialNumber != serial_)
    return true;
  if (PowerUp(state)) return pastPowerUp_;
  pastPowerUp_ = true;
  return false;
}

// The braced list follows THistoryEntry's field order; the empty QString fills the one slot a unit
// record has nothing for.
THistoryEntry UnitHistoryEntry(const QString& port, const QString& file, const TUnitRecord& r,
                               const QString& program, const QString& station) {
  return {r.started, program,  port,      file,    r.run,         r.check,
          r.result,  r.reason, QString(), station, r.lineChecked, r.rework};
}

// The order is relied on: UnitLine takes the first note as the bracketed place and time of an
// already done unit. A lineChecked that is absent adds no note; only an explicit false does. The
// time is always printed in UTC.
QStringList RecordsNotes(const TUnitRecord& r) {
  QStringList notes;
  if (r.doneAt && r.result == kResultAlreadyDone)
    notes << r.doneAt->station + QStringLiteral(", ") +
                 r.doneAt->time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
  if (!r.rework.isEmpty()) notes << QStringLiteral("rework: ") + r.rework;
  if (r.lineChecked == false) notes << QStringLiteral("judged from this PC's records");
  return notes;
}

// Only the identification taken before the update is used here, never the one after.
QString SerialText(const TUnitCheck& check) {
  return check.before ? check.before->serialNumber : QStringLiteral("not identified");
}

// The seconds print with one decimal. The status prints as two upper-case hex digits, so status 5
// gives "05".
QString ComeBackText(const TUnitCheck& check) {
  if (!check.verified) return {};
  if (!check.after.back) return kDidNotComeBack;
  return QStringLiteral("came back after %1 s, status %2")
      .arg(check.after.seconds, 0, 'f', 1)
      .arg(QString::number(check.after.status, 16).toUpper().rightJustified(2, QLatin1Char('0')));
}

// For a failed unit the causes go in brackets, joined by "; ": the port's result text when a
// chosen image was not written, then the come-back reason. An example is "failed (did not come
// back)".
QString UnitLine(const QString& port, const TUnitRecord& r) {
  QString result = r.result;
  if (r.result == kResultFailed) {
    QStringList why;
    if (!PortWritten(r.run)) why << PortResultText(r.run);
    if (!r.reason.isEmpty()) why << r.reason;
    result += QStringLiteral(" (") + why.join(QStringLiteral("; ")) + ')';
  }
  QStringList notes = RecordsNotes(r);
  // "already done (STATION, TIME)", then the rest: "ok, judged from this PC's records"
  if (r.doneAt && r.result == kResultAlreadyDone)
    result += QStringLiteral(" (") + notes.takeFirst() + ')';
  if (!notes.isEmpty()) result += QStringLiteral(", ") + notes.join(QStringLiteral(", "));
  // The four strings are filled by one arg call and the seconds by a second one, because the
  // multi-argument arg takes only strings.
  return QStringLiteral("%1  %2  %3  %4  %5 s")
      .arg(r.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), port, SerialText(r.check),
           result)
      .arg(r.seconds, 0, 'f', 1);
}

// Zero or negative seconds give 0 instead of a division by zero. For example, 30 units in 1800 s
// gives 30 / 0.5 = 60 per hour.
double UnitsPerHour(int units, double seconds) {
  return seconds > 0 ? units / (seconds / 3600) : 0.0;
}

// There is one TCounts per port, in the order of ports_, so a record's port must be a valid index
// into ports.
TWatchLedger::TWatchLedger(const QStringList& ports)
    : ports_(ports), counts_(static_cast<size_t>(ports.size())) {}

// Any result other than ok or already done counts as failed, an empty one included.
void TWatchLedger::Add(const TUnitRecord& r) {
  std::lock_guard lock(mu_);
  TCounts& c = counts_[static_cast<size_t>(r.port)];
  if (r.result == kResultOk) {
    ++c.ok;
  } else if (r.result == kResultAlreadyDone) {
    ++c.alreadyDone;
  } else {
    ++c.failed;
  }
}

// The lock is held across every row and the totals, so they all come from the same moment.
QString TWatchLedger::Summary(double seconds) const {
  std::lock_guard lock(mu_);
  using zelnet_ports::Align;
  zelnet_ports::TextTable table(
      {"PORT", "UNITS", "OK", "FAILED", "ALREADY DONE"},
      {Align::Left, Align::Right, Align::Right, Align::Right, Align::Right});
  TCounts total;
  for (size_t i = 0; i < counts_.size(); ++i) {
    const TCounts& c = counts_[i];
    table.Add({ports_[static_cast<qsizetype>(i)], QString::number(c.Units()), QString::number(c.ok),
               QString::number(c.failed), QString::number(c.alreadyDone)});
    total += c;
  }
  const int units = total.Units();
  QString text = table.Text();
  text += QStringLiteral("%1 units: %2 ok, %3 failed, %4 already done in %5 s; %6 units per hour\n")
              .arg(units)
              .arg(total.ok)
              .arg(total.failed)
              .arg(total.alreadyDone)
              .arg(seconds, 0, 'f', 0)
              .arg(UnitsPerHour(units, seconds), 0, 'f', 1);
  return text;
}

// Already done units do not spoil the answer, and a ledger with no units gives true.
bool TWatchLedger::AllOk() const {
  std::lock_guard lock(mu_);
  return std::all_of(counts_.begin(), counts_.end(), [](const TCounts& c) { return !c.failed; });
}

TWatchLedger::TCounts TWatchLedger::Totals() const {
  std::lock_guard lock(mu_);
  TCounts total;
  for (const TCounts& c : counts_) total += c;
  return total;
}

}  // namespace velkup
