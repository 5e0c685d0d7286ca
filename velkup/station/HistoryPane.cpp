/*
 * Fills the history pane's table and writes the CSV export, both by reading the update history
 * entry by entry with THistoryReader. Load keeps only the last kRows entries and passes them
 * oldest first to Add. Add puts each entry at the top, so the newest row ends up first.
 * ExportHistoryCsv streams a header and one line per entry into a QSaveFile, and csvPath is only
 * replaced when the file is committed.
 */
#include "HistoryPane.h"

#include <QHeaderView>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>
#include <array>
#include <deque>
#include <optional>

#include "BatchHistory.h"
#include "UpdateHistory.h"

namespace velkup {

namespace {

// Of the history table's columns: time, port, serial number, result, seconds.
constexpr std::array<int, 5> kColumns = {0, 1, 2, 4, 6};

}  // namespace

bool ExportHistoryCsv(const QString& historyPath, const QString& csvPath, QString& error) {
  THistoryReader reader;
  if (!reader.Open(historyPath)) {
    error = reader.Error();
    return false;
  }
  // Line by line, as the history is read; the file appears once it is whole.
  QSaveFile out(csvPath);
  // written turns false after the first failed or short write, which also ends the loop.
  bool written = out.open(QIODevice::WriteOnly);
  const auto put = [&](const QString& text) {
    const QByteArray bytes = text.toUtf8();
    written = written && out.write(bytes) == bytes.size();
  };
  put(HistoryCsvHeader());
  while (written) {
    const std::optional<QJsonObject> entry = reader.Next();
    if (!entry) break;
    put(HistoryCsvLine(*entry));
  }
  // Short-circuiting skips commit after a failed write, so the QSaveFile is discarded and csvPath
  // stays as it was.
  if (!written || !out.commit()) {
    error = QStringLiteral("cannot write %1: %2").arg(csvPath, out.errorString());
    return false;
  }
  return true;
}

THistoryPane::THistoryPane(QWidget* parent) : QWidget(parent) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  // Each table column c shows cell kColumns[c] of HistoryTableRow, so table column 3 (Result)
  // shows cell 4.
  table_ = new QTableWidget(0, static_cast<int>(kColumns.size()), this);
  table_->setObjectName(QStringLiteral("history"));
  table_->setAccessibleName(QStringLiteral("History"));
  table_->setHorizontalHeaderLabels(
      {tr("Time"), tr("Port"), tr("Serial number"), tr("Result"), tr("Seconds")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
  export_ = new QPushButton(tr("Export as CSV..."), this);
  export_->setObjectName(QStringLiteral("exportCsv"));
  box->addWidget(table_);
  box->addWidget(export_, 0, Qt::AlignRight);
}

QString THistoryPane::Load(const QString& path) {
  table_->setRowCount(0);
  THistoryReader reader;
  if (!reader.Open(path)) return reader.Error();
  // The last rows only, however long the history.
  std::deque<QJsonObject> last;
  while (const std::optional<QJsonObject> entry = reader.Next()) {
    last.push_back(*entry);
    // The deque never holds more than kRows entries: with kRows 200, the 201st entry drops the
    // first.
    if (last.size() > static_cast<size_t>(kRows)) last.pop_front();
  }
  for (const QJsonObject& entry : last) Add(entry);
  // The rows that could be read are shown even when some lines were damaged.
  if (reader.Damaged() > 0)
    return tr("%1: %n damaged line(s) skipped", nullptr, static_cast<int>(reader.Damaged()))
        .arg(path);
  return {};
}

void THistoryPane::Add(const QJsonObject& entry) {
  const QStringList cells = HistoryTableRow(entry);
  table_->insertRow(0);
  for (size_t c = 0; c < kColumns.size(); ++c)
    table_->setItem(0, static_cast<int>(c), new QTableWidgetItem(cells[kColumns[c]]));
  // Rows pushed past kRows by a new entry fall off the bottom.
  if (table_->rowCount() > kRows) table_->setRowCount(kRows);
}

}  // namespace velkup
