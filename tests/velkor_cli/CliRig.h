// velkor-cli as a real process against bvsim on its pseudo-terminal: one command run to its end,
// or a running velkor-cli (a session, a poll loop) whose output is read line by line as it comes,
// its JSON records parsed. The frames on the wire come from the simulator's record.
#pragma once

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PortNames.h"
#include "QtPrinters.h"
#include "SimOnPort.h"
#include "bvsim.h"

namespace velkor::test {

// bvsim on COM1, COM2 to COM4 absent. Its barcode starts with a 9: a first digit 0 (0x30) would
// read as the invalid-command answer, as on the real line.
struct CliOnSim : ::testing::Test {
  static bvsim::Config Validator() {
    bvsim::Config config;
    config.barcode = "987654321098765432";
    return config;
  }
  zelnet::test::PortNames others{{"", "", "", ""}};
  zelnet::test::SimOnPort simPort{Validator()};
  bvsim::Simulator& sim = simPort.sim;
};

// What a finished velkor-cli left: its exit status, its standard output as lines (and as JSON
// records, the lines that are objects) and its standard error.
struct CliResult {
  int exit = -1;
  QStringList out;
  std::vector<QJsonObject> records;
  QString err;
  // The last record of this type.
  QJsonObject Last(const QString& type) const;
};

// Runs velkor-cli with these arguments to its end, standard input empty.
CliResult RunCli(const QStringList& args);

// A velkor-cli that runs while the test acts.
class CliProcess {
 public:
  explicit CliProcess(const QStringList& args);
  ~CliProcess();  // a process a failed assertion left running is killed
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // One line on its standard input; the end of its input.
  void Send(const QString& line);
  void CloseInput() { process_.closeWriteChannel(); }
  // Waits for the next record from the one after the last returned that satisfies `match`;
  // nothing when the process ended or 60 s passed first.
  std::optional<QJsonObject> Next(const std::function<bool(const QJsonObject&)>& match);
  // The next record of this type (and, when given, whose `key` is `value`).
  std::optional<QJsonObject> Next(const QString& type, const QString& key = {},
                                  const QString& value = {});
  // Waits until a line of standard output equals `line`.
  bool WaitLine(const QString& line);
  void Signal(int signal);
  // Waits until the process holds this device open (a symbolic link is followed).
  bool WaitOpen(const QString& device);
  // Waits for the end; its exit status (-1 when it did not end within 60 s).
  int Finish();

  QStringList lines;
  std::vector<QJsonObject> records;
  QString err;

 private:
  bool Pump(int ms);

  QProcess process_;
  QByteArray partial_;
  size_t nextRecord_ = 0;
};

// The request frames the simulator received, ACKs included, as hex text "02 03 06 33 DA 81".
QStringList Frames(const std::vector<bvsim::Frame>& frames);
// The same without the ACKs and Polls, as command codes ("37", "41").
QStringList Commands(const std::vector<bvsim::Frame>& frames);
QString Hex(const std::vector<uint8_t>& bytes);

// The strings of a JSON array.
QStringList Strings(const QJsonValue& array);
// The numbers of a JSON array.
std::vector<int> Numbers(const QJsonValue& array);

}  // namespace velkor::test
