// velkor-cli's command line and the commands of a session, one per line, in the same words:
//   velkor-cli [--port COM<n>|TARGET] [--baud 9600|19200] [--json] [--trace] COMMAND [ARGS]
// Everything read here is checked before anything is opened or sent: a command that parses is
// one the console can run as written.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

namespace velkor::cli {

// Exit statuses (the manual lists them).
enum Exit : int {
  kExitOk = 0,
  kExitRefused = 1,      // the validator answered but refused, or reported a failure
  kExitUsage = 2,        // bad usage or a bad file: nothing sent
  kExitNoValidator = 3,  // no port, a port that does not open, or nothing answered the search
  kExitNoAnswer = 4,     // no answer or a damaged one
};
// A signal n ends the program with 128 + n.
constexpr int kExitSignalBase = 128;

using Mask = std::array<uint8_t, 3>;

struct CliCommand {
  enum class Kind {
    Find,
    Reset,
    Status,
    Identify,
    BillTable,
    Poll,
    Crc32,
    Enable,
    Disable,
    Security,
    Stack,
    Return,
    Hold,
    BarcodeSetup,
    BarcodeRead,
    Statistics,
    Download,
    Session,
    Quit,  // ends a session ("quit", "exit")
    Stop,  // ends a session's poll loop
  };
  Kind kind = Kind::Status;
  QString name;         // the command's words as records name it: "identify", "barcode read"
  bool hard = false;    // reset --hard
  bool follow = false;  // poll --follow
  // poll --follow: the escrow action (0 return, 1 stack), and when the loop ends.
  std::optional<int> escrowAction;
  std::optional<qint64> count;
  std::optional<double> seconds;
  std::optional<uint8_t> until;
  // The bit-mask groups a command sets: enable (--bills), escrow, security.
  std::optional<Mask> bills;
  std::optional<Mask> escrow;
  std::optional<Mask> security;
  std::optional<int> barcodeLength;
  QString file;  // download
};

struct CliOptions {
  QString port;  // empty: the first of COM1 to COM4 that answers a Poll
  uint32_t baud = 9600;
  bool json = false;
  bool trace = false;
  CliCommand command;
};

enum class CliParse { Run, Help, Version, Error };

// The program's arguments (without its name). Options of velkor-cli itself may stand anywhere.
CliParse ParseCliArguments(const QStringList& args, CliOptions& options, QString& message);

// A command and its arguments as the program's arguments give them (the words a session alone
// takes refused).
bool ParseCommandWords(const QStringList& words, CliCommand& command, QString& message);

// "--name=value": `arg` becomes "--name" and `value` the text after '='; false (both unchanged)
// for any other argument.
bool SplitOptionValue(QString& arg, QString& value);

// One line of a session: a command and its arguments; empty and '#' lines give nothing. False
// with `message` for a line that is no command (the session goes on).
bool ParseSessionLine(const QString& line, std::optional<CliCommand>& command, QString& message);

// A set of bill types: "0,1,5-7", "all", "none", or the window's three 8-character bit groups
// "11111111,11111111,11111111". False for anything else, or a type outside 0 to 23, with the part
// that is wrong named in *wrong when given ("30 is no bill type (0 to 23)").
bool ParseBillSet(const QString& text, Mask& mask, QString* wrong = nullptr);
// The window's bit-mask edit texts for a mask: edit 1 first, bit 7 first.
std::array<QString, 3> MaskEditTexts(const Mask& mask);
// A status by its name ("idling", "escrow") or code ("0x14", "20").
std::optional<uint8_t> ParseStatus(const QString& text);

QString CliUsage();
QString CliVersion();

}  // namespace velkor::cli
