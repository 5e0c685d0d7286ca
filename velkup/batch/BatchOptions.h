// The production line's command lines, velkup-batch's and Velkup Station's launcher options:
//   velkup-batch --port PORT [--port PORT ...] [OPTION ...] IMAGE
//   velkup-station [--image FILE] [--port PORT ...] [OPTION ...] [--start]
// Every option is one row of a table (OptionTable): its name, value and help, and what its
// value does to TBatchOptions; both programs take their options from the same rows, with the
// same checks and the same messages. QCommandLineParser splits the arguments; the help lists
// the table.
#pragma once

#include <QCommandLineOption>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace velkup {

struct TBatchOptions {
  QString program = QStringLiteral("velkup-batch");  // whose options: the history names it
  QStringList ports;                                 // as given: "COM3" or a device path
  int bvTypeIndex = 1;  // 0 "qa" (address 0x01), 1 "qb" ("QB, QC", 0x03)
  uint32_t baud = 19200;
  std::array<bool, 3> images{true, true, true};  // in the order of kImages
  QString reportFile;
  QString imageFile;
  bool watch = false;       // every unit plugged into a port, until stopped
  bool verify = true;       // check that each unit comes back after its update
  int verifyTimeoutS = 30;  // how long it may take
  // --history: print the update history (of one serial number when set) and exit.
  bool history = false;
  QString serialNumber;
  bool csv = false;
  // Velkup Station: start watching at once.
  bool start = false;
  // The line's records: the server's URL (--records, else records.conf; empty: this PC's journal
  // only) and this PC's name in them (--station, else records.conf, else the host name).
  QString recordsUrl;
  QString station;
  // --rework: a unit already done is written again, recorded as a rework for this reason.
  QString rework;
  // "velkup-batch records init|sync": the command, empty for a run.
  QString recordsCommand;
  // The options given on the command line, each by its first name ("port", "images", ...).
  QStringList given;
};

// The program whose command line is read.
enum class TOptionProgram { Batch, Station };

// One option of velkup-batch.
struct TBatchOption {
  QCommandLineOption option;  // names, help text and value name (none for a flag)
  bool repeatable = false;    // may be given more than once; otherwise twice is an error
  // Takes one value (every value in turn for a repeatable option, an empty one for a flag) into
  // the options; returns what is wrong with it, or an empty string.
  std::function<QString(const QString& value, TBatchOptions& options)> take;
};

// A program's options besides --help and --version, in the order the help lists them and their
// values are taken.
const std::vector<TBatchOption>& OptionTable(TOptionProgram program);
inline const std::vector<TBatchOption>& BatchOptionTable() {
  return OptionTable(TOptionProgram::Batch);
}

enum class TBatchCommand { Run, Help, Version, Error };

// Reads the arguments after the program name. On Error, message is one line saying what is
// wrong, beginning with the program's name; nothing has been opened or sent.
TBatchCommand ParseOptions(TOptionProgram program, const QStringList& args, TBatchOptions& options,
                           QString& message);
inline TBatchCommand ParseBatchOptions(const QStringList& args, TBatchOptions& options,
                                       QString& message) {
  return ParseOptions(TOptionProgram::Batch, args, options, message);
}

// Takes one value of the option named `name` (its first name: "family") as the command line
// does, with the same checks; returns what is wrong with it ("--family must be qa or qb, ..."),
// or an empty string.
QString TakeOption(TOptionProgram program, const QString& name, const QString& value,
                   TBatchOptions& options);
// The value of an option as the command line would give it: "qb", "19200",
// "encryption,bvcontrol".
QString FamilyValue(const TBatchOptions& options);
QString ImagesValue(const TBatchOptions& options);

// The options of a program as its help lists them, one or more lines each.
QString OptionsHelp(TOptionProgram program);
QString BatchUsage();
QString BatchVersion();

}  // namespace velkup
