// Velkup Station's history pane: the last units of the update history that velkup-batch and
// the station write (time, port, serial number, result, seconds), newest first, with Export as
// CSV of the whole history.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QWidget>

class QPushButton;
class QTableWidget;

namespace velkup {

// Writes the history at historyPath as CSV (velkup-batch --history --csv) into csvPath, whole
// or not at all. False with a one-line reason.
bool ExportHistoryCsv(const QString& historyPath, const QString& csvPath, QString& error);

class THistoryPane : public QWidget {
  Q_OBJECT

 public:
  // The rows kept in the pane.
  static constexpr int kRows = 200;

  explicit THistoryPane(QWidget* parent = nullptr);
  // Shows the last units of the history at path; returns a line for the status bar when some
  // of it could not be read, else an empty string.
  QString Load(const QString& path);
  // One more unit, at the top.
  void Add(const QJsonObject& entry);
  QPushButton* ExportButton() const { return export_; }

 private:
  QTableWidget* table_;
  QPushButton* export_;
};

}  // namespace velkup
