// velkup-batch --history: the update history as a table for people or as CSV for a
// spreadsheet, newest last, optionally for one serial number. The history is read as a stream:
// a table is fitted in a first pass over the file and printed in a second, CSV in one pass.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace velkup {

// The table's columns: time, port, serial number, part number, result, came back, seconds,
// SHA-256 (its first 12 digits) and file; every cell as it may be shown (PrintableText), in a
// terminal's table or a window's.
// station: the line's records, with the station of each line after its time.
QStringList HistoryTableHeads(bool station = false);
QStringList HistoryTableRow(const QJsonObject& entry, bool station = false);
// CSV: the header line, and one line per entry with every field of it (each ended by '\n');
// the line's records add station, record_id, rework and line_checked.
QString HistoryCsvHeader(bool station = false);
QString HistoryCsvLine(const QJsonObject& entry, bool station = false);
// One CSV cell (RFC 4180): quoted when it holds a comma, a quote or a line end; a cell that a
// spreadsheet would take for a formula (it begins with = + - @, a tab or a carriage return) is
// quoted with a leading apostrophe, so that it is shown as the text it is.
QString CsvField(QString text);

// Prints the history at path (the default one when empty) on standard output; the damaged lines
// are counted on standard error, the first ten by number. Returns the exit status (2 when it
// cannot be read).
int PrintHistory(const QString& path, const QString& serialNumber, bool csv);
// Prints the line's records as the history: `records` hands every record, oldest first, to
// `each` (EachRecord), or says why it cannot.
int PrintRecordsHistory(
    const std::function<bool(const std::function<void(const QJsonObject&)>&, QString&)>& records,
    bool csv);

}  // namespace velkup
