// The line's records as the supervisor's window reads them, on a thread and a connection of its
// own so that a server away or hung never holds the window: every station heard from in the last
// 24 hours with its fixtures' states, and the line's last failures. It listens for the stations'
// notifications (a change shows at once), loads again every kPollMs behind them, and after a
// lost connection tries again every kRetryMs, loading everything anew once back (what was
// notified meanwhile is not told again). It only reads.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <vector>

#include "RecordsConfig.h"
#include "RecordsDatabase.h"

namespace velkup {

// One load of the line.
struct TLineLoad {
  std::vector<TStationRow> stations;
  std::vector<QJsonObject> failures;  // newest first, each with its "station"
};

class TLineReader : public QObject {
  Q_OBJECT

 public:
  static constexpr int kPollMs = 5000;
  static constexpr int kRetryMs = 2000;
  // Notifications that come together are served by one load after this long.
  static constexpr int kGatherMs = 250;
  static constexpr int kFailures = 50;

  explicit TLineReader(TRecordsConfig config);
  ~TLineReader() override;

 public slots:
  // On the reader's thread: connects and loads, then keeps loading.
  void Begin();
  // Every record of a unit across the line, told by UnitRecords.
  void AskUnit(const QString& serial);

 signals:
  void Loaded(const velkup::TLineLoad& load);
  // The server cannot be reached (since: when it was first missed).
  void Away(const QDateTime& since, const QString& why);
  void UnitRecords(const QString& serial, const QList<QJsonObject>& records, const QString& error);

 private:
  bool Connect(QString& error);
  void Load();
  void Lost(const QString& why);

  const TRecordsConfig config_;
  const QString connection_;
  bool open_ = false;
  QDateTime awaySince_;
  QTimer poll_, gather_, retry_;
};

// The reader on a thread of its own, for the window's life.
class TLineFeed {
 public:
  explicit TLineFeed(const TRecordsConfig& config);
  // Ends the thread; one held by a server that does not answer is left to end with the program.
  ~TLineFeed();
  TLineFeed(const TLineFeed&) = delete;
  TLineFeed& operator=(const TLineFeed&) = delete;

  TLineReader* Reader() const { return reader_; }
  void Start();

 private:
  QThread* thread_;
  TLineReader* reader_;
};

}  // namespace velkup

Q_DECLARE_METATYPE(velkup::TLineLoad)
