/*
 * Turns update-history entries (JSON objects) into table rows and CSV lines, and prints them on
 * standard output. PrintPasses drives either form over a pass function supplied by the caller: CSV
 * takes one pass, while a table takes one pass to fit its column widths and a second to print.
 * PrintHistory reads the local history through THistoryReader and caps the second pass at the
 * offset the first pass reached. PrintRecordsHistory reads the line's records and adds the station
 * columns.
 */
#include "BatchHistory.h"

#include <QDateTime>
#include <QJsonArray>
#include <QStringList>
#include <cstdio>
#include <functional>

#include "TextTable.h"
#include "UpdateHistory.h"

namespace velkup {

namespace {

// A number is formatted from its double, so a baud stored as 19200 prints as 19200; any other
// type, or a missing key, gives an empty text.
QString Text(const QJsonObject& e, const char* key) {
  const QJsonValue v = e[QLatin1String(key)];
  if (v.isString()) return v.toString();
  if (v.isDouble()) return QString::number(v.toDouble());
  return {};
}

QString TimeText(const QJsonObject& e) {
  // The history's own form, 2026-12-10T16:02:11.412Z, read without a date's parser: a long
  // history has a million of them.
  const QString time = e["time"].toString();
  // The fast path needs exactly 24 characters, with T, '.' and Z in their places; it keeps the
  // date, puts a space before the time, and drops the milliseconds. Any other form goes through
  // the ISO parser, and unparsable text is shown unchanged.
  if (time.size() == 24 && time[10] == u'T' && time[19] == u'.' && time[23] == u'Z')
    return time.left(10) + QLatin1Char(' ') + time.mid(11, 8) + QStringLiteral(" UTC");
  const QDateTime t = QDateTime::fromString(time, Qt::ISODateWithMs);
  return t.isValid() ? t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + " UTC" : time;
}

// The result, with why it failed: the unit's reason, else each failed image's.
QString ResultText(const QJsonObject& e) {
  QString result = HistoryResult(e);
  QStringList why;
  if (e["reason"].isString()) why << e["reason"].toString();
  for (const auto& v : e["outcome"].toArray()) {
    const QJsonObject image = v.toObject();
    // Only images whose result is not ok add a reason, so a unit reason plus one failed image
    // gives the result followed by "(reason; name: reason)".
    if (image["result"].toString() != "ok" && image["reason"].isString())
      why << image["name"].toString() + ": " + image["reason"].toString();
  }
  return why.isEmpty() ? result : result + " (" + why.join(QStringLiteral("; ")) + ")";
}

QString CameBackText(const QJsonObject& e) {
  const QJsonValue v = e["came_back_s"];
  // One decimal: 12.34 shows as "12.3 s". A missing value, or one that is not a number, shows as a
  // dash.
  return v.isDouble() ? QString::number(v.toDouble(), 'f', 1) + " s" : QStringLiteral("-");
}

QString OrDash(const QString& s) {
  return s.isEmpty() ? QStringLiteral("-") : s;
}

// A text a unit sent, as it may be shown.
QString UnitText(const QJsonObject& e, const char* key) {
  return zelnet_ports::PrintableText(Text(e, key));
}

void Print(const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stdout);
}

// The damaged lines: the first ones by number, then how many in all when there were more.
void WarnDamaged(const QString& path, const THistoryReader& read) {
  const QByteArray file = path.toLocal8Bit();
  for (qint64 line : read.NamedDamaged())
    std::fprintf(stderr, "velkup-batch: warning: %s line %lld is damaged; skipped\n",
                 file.constData(), static_cast<long long>(line));
  // The total is printed only when more lines were damaged than were listed by number.
  if (read.Damaged() > static_cast<qint64>(read.NamedDamaged().size()))
    std::fprintf(stderr,
                 "velkup-batch: warning: %s: %lld damaged lines in all, skipped; the first %zu "
                 "are named above\n",
                 file.constData(), static_cast<long long>(read.Damaged()),
                 read.NamedDamaged().size());
  std::fflush(stderr);
}

}  // namespace

QString CsvField(QString s) {
  // A leading =, +, -, @, tab or carriage return gets an apostrophe and forces quoting, so
  // =SUM(A1) becomes "'=SUM(A1)". Inner quotes are doubled: a"b becomes "a""b".
  static const QString formula = QStringLiteral("=+-@\t\r");
  const bool quoteAsText = !s.isEmpty() && formula.contains(s[0]);
  if (quoteAsText) s.prepend(QLatin1Char('\''));
  if (quoteAsText || s.contains(',') || s.contains('"') || s.contains('\n') || s.contains('\r'))
    s = '"' + s.replace('"', QStringLiteral("\"\"")) + '"';
  return s;
}

QStringList HistoryTableHeads(bool station) {
  QStringList heads = {"TIME",      "PORT",    "SERIAL", "PART", "RESULT",
                       "CAME BACK", "SECONDS", "SHA256", "FILE"};
  // STATION is placed right after TIME, matching the cell that HistoryTableRow inserts at the same
  // index.
  if (station) heads.insert(1, QStringLiteral("STATION"));
  return heads;
}

QStringList HistoryTableRow(const QJsonObject& e, bool station) {
  // The SHA-256 is cut to its first 12 characters. Each cell, including time and file, is then
  // passed through PrintableText below.
  QStringList cells = {TimeText(e),
                       Text(e, "port"),
                       OrDash(Text(e, "serial_number")),
                       OrDash(Text(e, "part_number")),
                       ResultText(e),
                       CameBackText(e),
                       QString::number(e["seconds"].toDouble(), 'f', 1),
                       Text(e, "sha256").left(12),
                       Text(e, "file")};
  if (station) cells.insert(1, Text(e, "station"));
  for (QString& cell : cells) cell = zelnet_ports::PrintableText(cell);
  return cells;
}

QString HistoryCsvHeader(bool station) {
  return QStringLiteral(
             "time,program,port,family,baud,serial_number,part_number,part_number_after,"
             "asset_number,result,reason,came_back_s,seconds,file,sha256,images") +
         (station ? QStringLiteral(",station,record_id,rework,line_checked\n")
                  : QStringLiteral("\n"));
}

QString HistoryCsvLine(const QJsonObject& e, bool station) {
  QStringList images;
  for (const auto& v : e["images"].toArray()) images << v.toString();
  QStringList reasons;
  // Unlike the table, the CSV lists the reason of every image that has one, whatever its result.
  if (e["reason"].isString()) reasons << e["reason"].toString();
  for (const auto& v : e["outcome"].toArray())
    if (v.toObject()["reason"].isString())
      reasons << v.toObject()["name"].toString() + ": " + v.toObject()["reason"].toString();
  const QJsonValue back = e["came_back_s"];
  const QStringList fields = {
      Text(e, "time"),
      Text(e, "program"),
      Text(e, "port"),
      Text(e, "family"),
      Text(e, "baud"),
      UnitText(e, "serial_number"),
      UnitText(e, "part_number"),
      UnitText(e, "part_number_after"),
      Text(e, "asset_number"),
      HistoryResult(e),
      reasons.join(QStringLiteral("; ")),
      back.isDouble() ? QString::number(back.toDouble(), 'f', 1) : QString(),
      QString::number(e["seconds"].toDouble(), 'f', 1),
      Text(e, "file"),
      Text(e, "sha256"),
      images.join(' ')};
  QStringList cells;
  for (const QString& f : fields) cells << CsvField(f);
  if (station) {
    const QJsonValue checked = e["line_checked"];
    // line_checked is written as true or false only when it is a JSON boolean; otherwise the cell
    // is empty.
    for (const QString& f :
         {UnitText(e, "station"), Text(e, "record_id"), UnitText(e, "rework"),
          checked.isBool() ? QString(checked.toBool() ? "true" : "false") : QString()})
      cells << CsvField(f);
  }
  return cells.join(',') + '\n';
}

namespace {

// Prints a history read in passes: `pass` hands every entry, oldest first, to `each`, once for a
// CSV and twice for a table (the columns are fitted to every row first); false when the history
// cannot be read (it has said why). station: the records of a line, with each line's station.
int PrintPasses(
    const std::function<bool(int, const std::function<void(const QJsonObject&)>&)>& pass, bool csv,
    bool station) {
  if (csv) {
    Print(HistoryCsvHeader(station));
    bool closed = false;
    // The header is printed before anything is read, so an unreadable history still leaves the
    // header on standard output before returning 2.
    if (!pass(0, [&](const QJsonObject& e) {
          if (closed) return;
          Print(HistoryCsvLine(e, station));
          // ferror stays set once a write fails, so the remaining entries are still read but no
          // longer printed.
          closed = std::ferror(stdout);  // nobody reads any more
        }))
      return 2;
    std::fflush(stdout);
    return 0;
  }
  zelnet_ports::TextTable table(HistoryTableHeads(station));
  // In the first pass, rows are only measured with Fit; if this pass fails, 2 is returned before
  // the head is printed.
  if (!pass(0, [&](const QJsonObject& e) { table.Fit(HistoryTableRow(e, station)); })) return 2;
  Print(table.Head());
  bool closed = false;
  // The second pass rebuilds the same rows and prints them in the widths fitted in the first pass.
  if (!pass(1, [&](const QJsonObject& e) {
        if (closed) return;
        Print(table.Line(HistoryTableRow(e, station)));
        closed = std::ferror(stdout);
      }))
    return 2;
  std::fflush(stdout);
  return 0;
}

}  // namespace

int PrintHistory(const QString& path, const QString& serialNumber, bool csv) {
  const QString file = TUpdateHistory(path).Path();
  // The second pass reads no further than the first (a run may be appending meanwhile).
  qint64 limit = -1;
  return PrintPasses(
      [&](int pass, const std::function<void(const QJsonObject&)>& each) {
        // Each pass gets a new reader, filtered by the serial number, that starts again at the
        // beginning of the file.
        THistoryReader read(serialNumber);
        if (!read.Open(file, limit)) {
          std::fprintf(stderr, "velkup-batch: %s\n", read.Error().toLocal8Bit().constData());
          return false;
        }
        while (const auto e = read.Next()) each(*e);
        if (pass == 0) {
          // Damaged lines are reported only once, after the first pass.
          WarnDamaged(file, read);
          limit = read.Offset();
        }
        return true;
      },
      csv, false);
}

int PrintRecordsHistory(
    const std::function<bool(const std::function<void(const QJsonObject&)>&, QString&)>& records,
    bool csv) {
  return PrintPasses(
      [&](int, const std::function<void(const QJsonObject&)>& each) {
        QString error;
        if (records(each, error)) return true;
        std::fprintf(stderr, "velkup-batch: cannot read the line's records: %s\n",
                     error.toLocal8Bit().constData());
        return false;
      },
      csv, true);
}

}  // namespace velkup
