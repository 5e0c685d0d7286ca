/*
 * Parses velkor-cli's command words into a CliCommand, both for one command line and for each line
 * of a session read from standard input, and supplies the usage and version texts. ParseCommand
 * does the work: Words splits "--name=value" words, the first word is matched against the fixed
 * commands, and each command's options are read, with false and a message naming what is wrong on
 * failure. ParseBillSet turns a bill set into a Mask from type numbers and ranges, the words all
 * and none, or three 8-digit bit groups, and MaskEditTexts gives those groups back. ParseStatus
 * accepts a status name or a decimal or 0x hex number.
 */
#include "CliOptions.h"

#include <QProcess>
#include <cmath>
#include <vector>

#include "BitTexts.h"
#include "DeviceAnswers.h"
#include "StatusText.h"

#ifndef VELKOR_CLI_VERSION
// The version text when the build supplies none.
#define VELKOR_CLI_VERSION "0"
#endif

namespace velkor::cli {

namespace {

using Kind = CliCommand::Kind;

// The largest --count poll accepts; kMaxSeconds bounds --seconds.
constexpr qint64 kMaxCount = 1'000'000'000;
constexpr double kMaxSeconds = 1e8;
// The lengths the window's barcode box offers.
constexpr int kShortestBarcode = 6;
constexpr int kLongestBarcode = 18;

// The commands by their first word: the kind, and the command's second word when it has one.
struct Word {
  const char* word;
  Kind kind;
};
// ParseCommand matches the first word against each entry here; a switch reads the options of the
// few kinds that take any.
constexpr Word kSimple[] = {
    {"find", Kind::Find},         {"status", Kind::Status},
    {"identify", Kind::Identify}, {"bill-table", Kind::BillTable},
    {"crc32", Kind::Crc32},       {"disable", Kind::Disable},
    {"stack", Kind::Stack},       {"return", Kind::Return},
    {"hold", Kind::Hold},         {"statistics", Kind::Statistics},
    {"reset", Kind::Reset},       {"poll", Kind::Poll},
    {"enable", Kind::Enable},     {"security", Kind::Security},
    {"download", Kind::Download}, {"session", Kind::Session},
};

// The words after a command, taken one at a time; "--name=value" counts as "--name" "value".
class Words {
 public:
  // Only a word starting with "--" whose '=' comes after a name is split: "--bills=0-3" gives
  // "--bills" and "0-3", while "--=x" and "-w=x" stay whole.
  explicit Words(const QStringList& words) {
    for (const QString& w : words) {
      const qsizetype eq = w.indexOf(QLatin1Char('='));
      if (w.startsWith(QLatin1String("--")) && eq > 2) {
        words_ << w.left(eq) << w.mid(eq + 1);
      } else {
        words_ << w;
      }
    }
  }
  bool AtEnd() const { return at_ >= words_.size(); }
  // Past the end it returns an empty string, which callers read as a missing word.
  QString Next() { return AtEnd() ? QString() : words_[at_++]; }
  // The value of option `name`, or an error.
  bool Value(const QString& name, QString& value, QString& message) {
    if (AtEnd()) {
      message = name + QStringLiteral(" needs a value");
      return false;
    }
    // The next word is taken as the value even when it looks like an option.
    value = Next();
    return true;
  }

 private:
  QStringList words_;
  qsizetype at_ = 0;
};

// Lets a branch set the message and return false in one statement.
bool Fail(QString& message, const QString& text) {
  message = text;
  return false;
}

// A SET for `what` ("security", "--bills"); the message names the part that is wrong.
bool TakeSetValue(const QString& what, const QString& value, std::optional<Mask>& out,
                  QString& message) {
  Mask mask{};
  QString wrong;
  if (!ParseBillSet(value, mask, &wrong)) {
    return Fail(message, QStringLiteral("%1 \"%2\": %3 (a SET is 0,1,5-7, all, none, or "
                                        "11111111,11111111,11111111)")
                             .arg(what, value, wrong));
  }
  // Only a parsed SET reaches `out`; a refused one leaves it as it was.
  out = mask;
  return true;
}

bool TakeSet(Words& words, const QString& option, std::optional<Mask>& out, QString& message) {
  QString value;
  if (!words.Value(option, value, message)) return false;
  return TakeSetValue(option, value, out, message);
}

// Accepts only even lengths from 6 to 18: "12" passes, while "13", "20" and any non-number (toInt
// fails) are refused.
bool TakeLength(const QString& value, std::optional<int>& out, QString& message) {
  bool ok = false;
  const int length = value.toInt(&ok);
  if (!ok || length < kShortestBarcode || length > kLongestBarcode || length % 2 != 0) {
    return Fail(message, QStringLiteral("the barcode length must be 6, 8, 10, 12, 14, 16 or 18, "
                                        "not \"%1\"")
                             .arg(value));
  }
  out = length;
  return true;
}

// --follow may come anywhere; every other option is remembered in loopOnly and, if --follow was
// never given, refused afterwards by naming the first of them.
bool ParsePollOptions(Words& words, CliCommand& c, QString& message) {
  QStringList loopOnly;
  while (!words.AtEnd()) {
    const QString option = words.Next();
    QString value;
    if (option == QLatin1String("--follow")) {
      c.follow = true;
      continue;
    }
    loopOnly << option;
    if (option == QLatin1String("--escrow")) {
      if (!words.Value(option, value, message)) return false;
      if (value == QLatin1String("return")) {
        c.escrowAction = 0;
      } else if (value == QLatin1String("stack")) {
        c.escrowAction = 1;
      } else {
        return Fail(message,
                    QStringLiteral("--escrow must be return or stack, not \"%1\"").arg(value));
      }
    } else if (option == QLatin1String("--count")) {
      if (!words.Value(option, value, message)) return false;
      bool ok = false;
      const qint64 n = value.toLongLong(&ok);
      if (!ok || n < 1 || n > kMaxCount)
        return Fail(
            message,
            QStringLiteral("--count must be a number of polls from 1, not \"%1\"").arg(value));
      c.count = n;
    } else if (option == QLatin1String("--seconds")) {
      if (!words.Value(option, value, message)) return false;
      bool ok = false;
      const double s = value.toDouble(&ok);
      if (!ok || !std::isfinite(s) || s <= 0 || s > kMaxSeconds)
        return Fail(message,
                    QStringLiteral("--seconds must be a positive number, not \"%1\"").arg(value));
      c.seconds = s;
    } else if (option == QLatin1String("--until")) {
      if (!words.Value(option, value, message)) return false;
      // ParseStatus takes either a status name or a number.
      c.until = ParseStatus(value);
      if (!c.until)
        return Fail(
            message,
            QStringLiteral("--until \"%1\" is no status (idling, escrow, 0x14, ...)").arg(value));
    } else if (option == QLatin1String("--bills")) {
      // A repeated option replaces the earlier value.
      if (!TakeSet(words, option, c.bills, message)) return false;
    } else if (option == QLatin1String("--escrow-bills")) {
      if (!TakeSet(words, option, c.escrow, message)) return false;
    } else {
      return Fail(message, QStringLiteral("poll does not take \"%1\"").arg(option));
    }
  }
  if (!c.follow && !loopOnly.isEmpty())
    return Fail(message, loopOnly.first() + QStringLiteral(" is an option of poll --follow"));
  return true;
}

// inSession allows quit, exit and stop and forbids a nested session; outside a session those three
// words are unknown commands. c is reset first, so no field of an earlier command survives.
bool ParseCommand(const QStringList& all, bool inSession, CliCommand& c, QString& message) {
  if (all.isEmpty()) return Fail(message, QStringLiteral("no command given (see --help)"));
  const QString first = all.first();
  Words words(all.mid(1));
  c = CliCommand{};
  c.name = first;

  if (first == QLatin1String("quit") || first == QLatin1String("exit") ||
      first == QLatin1String("stop")) {
    if (!inSession) return Fail(message, QStringLiteral("unknown command \"%1\"").arg(first));
    c.kind = first == QLatin1String("stop") ? Kind::Stop : Kind::Quit;
  } else if (first == QLatin1String("barcode")) {
    const QString what = words.Next();
    QString value;
    if (what == QLatin1String("setup")) {
      c.kind = Kind::BarcodeSetup;
      if (!words.Value(QStringLiteral("barcode setup"), value, message)) return false;
      if (!TakeLength(value, c.barcodeLength, message)) return false;
    } else if (what == QLatin1String("read")) {
      c.kind = Kind::BarcodeRead;
      if (!words.AtEnd() && !TakeLength(words.Next(), c.barcodeLength, message)) return false;
    } else {
      return Fail(message,
                  what.isEmpty()
                      ? QStringLiteral("barcode takes setup LENGTH or read [LENGTH]")
                      : QStringLiteral("barcode takes setup LENGTH or read [LENGTH], not \"%1\"")
                            .arg(what));
    }
    // The full name, such as "barcode setup", is what the trailing-word message names.
    c.name = QStringLiteral("barcode ") + what;
  } else {
    const Word* found = nullptr;
    // Each word appears once in kSimple, so at most one entry matches.
    for (const Word& w : kSimple) {
      if (first == QLatin1String(w.word)) found = &w;
    }
    if (!found)
      return Fail(message, QStringLiteral("unknown command \"%1\" (see --help)").arg(first));
    c.kind = found->kind;
    if (c.kind == Kind::Session && inSession)
      return Fail(message, QStringLiteral("a session cannot start another session"));
    switch (c.kind) {
      case Kind::Reset:
        // reset takes at most one word, --hard; any second word is caught by the check after the
        // switch.
        if (!words.AtEnd()) {
          const QString option = words.Next();
          if (option != QLatin1String("--hard"))
            return Fail(message, QStringLiteral("reset takes only --hard, not \"%1\"").arg(option));
          c.hard = true;
        }
        break;
      case Kind::Poll:
        if (!ParsePollOptions(words, c, message)) return false;
        break;
      case Kind::Enable:
        while (!words.AtEnd()) {
          const QString option = words.Next();
          if (option == QLatin1String("--bills")) {
            if (!TakeSet(words, option, c.bills, message)) return false;
          } else if (option == QLatin1String("--escrow")) {
            if (!TakeSet(words, option, c.escrow, message)) return false;
          } else {
            return Fail(message,
                        QStringLiteral("enable takes --bills SET and --escrow SET, not \"%1\"")
                            .arg(option));
          }
        }
        break;
      case Kind::Security:
        if (words.AtEnd())
          return Fail(message,
                      QStringLiteral("security takes a SET of bill types 0 to 23 (0,1,5-7, "
                                     "all, none, or 11111111,11111111,11111111)"));
        // security takes exactly one SET; a second word is refused by the check after the switch.
        if (!TakeSetValue(QStringLiteral("security"), words.Next(), c.security, message))
          return false;
        break;
      case Kind::Download:
        // Next returns an empty string at the end, which is how a missing file name is detected.
        c.file = words.Next();
        if (c.file.isEmpty()) return Fail(message, QStringLiteral("download takes a HEX file"));
        break;
      default:
        break;
    }
  }
  // Any word no branch consumed is refused with the command's name: "status now" gives status does
  // not take "now".
  if (!words.AtEnd())
    return Fail(message, QStringLiteral("%1 does not take \"%2\"").arg(c.name, words.Next()));
  return true;
}

}  // namespace

// "all" sets every bit of the three bytes and "none" clears them all.
bool ParseBillSet(const QString& text, Mask& mask, QString* wrong) {
  const auto refuse = [wrong](const QString& why) {
    if (wrong) *wrong = why;
    return false;
  };
  if (text == QLatin1String("all")) {
    mask = {0xFF, 0xFF, 0xFF};
    return true;
  }
  if (text == QLatin1String("none")) {
    mask = {};
    return true;
  }
  // Three comma parts of eight characters are tried as bit groups first; if ParseBitTexts refuses
  // them, they are read as type numbers, so "0,1,2" is a list of types. An empty text is refused,
  // because its one empty part is no number.
  const QStringList parts = text.split(QLatin1Char(','));
  // The window's three bit groups.
  if (parts.size() == 3 && parts[0].size() == 8 && parts[1].size() == 8 && parts[2].size() == 8 &&
      ParseBitTexts({parts[0], parts[1], parts[2]}, mask))
    return true;
  std::vector<int> types;
  for (const QString& part : parts) {
    const QStringList ends = part.split(QLatin1Char('-'));
    if (ends.size() > 2) return refuse(QStringLiteral("\"%1\" is no bill type or range").arg(part));
    std::array<int, 2> range{};
    // Each end must be a number from 0 to kBillTypes - 1: "5-7" yields 5, 6 and 7, and "7-5" is
    // refused as a backwards range.
    for (qsizetype e = 0; e < ends.size(); ++e) {
      bool ok = false;
      range[static_cast<size_t>(e)] = ends[e].toInt(&ok);
      if (!ok) return refuse(QStringLiteral("\"%1\" is no bill type").arg(ends[e]));
      if (range[static_cast<size_t>(e)] < 0 ||
          range[static_cast<size_t>(e)] >= static_cast<int>(kBillTypes))
        return refuse(QStringLiteral("%1 is no bill type (0 to 23)").arg(ends[e]));
    }
    const int low = range[0];
    const int high = ends.size() == 2 ? range[1] : low;
    if (low > high)
      return refuse(QStringLiteral("%1 is no range (%2 is above %3)").arg(part).arg(low).arg(high));
    for (int k = low; k <= high; ++k) types.push_back(k);
  }
  mask = BillTypesMask(types);
  return true;
}

// Each byte becomes eight characters, highest bit first, so a byte 0x05 gives "00000101"; this is
// the same shape as ParseBillSet's bit-group form.
std::array<QString, 3> MaskEditTexts(const Mask& mask) {
  std::array<QString, 3> texts;
  for (size_t b = 0; b < 3; ++b) {
    for (int bit = 7; bit >= 0; --bit)
      texts[b] += ((mask[b] >> bit) & 1) ? QLatin1Char('1') : QLatin1Char('0');
  }
  return texts;
}

// Names are checked first over all 256 codes, so a name wins; then "0x" followed by hex, or a
// decimal number, is read: "0x14" and "20" both give 20, and values outside 0 to 255 are refused.
std::optional<uint8_t> ParseStatus(const QString& text) {
  for (int code = 0; code < 256; ++code) {
    const auto name = StatusName(static_cast<uint8_t>(code));
    if (name && text == QLatin1String(name->data(), static_cast<qsizetype>(name->size())))
      return static_cast<uint8_t>(code);
  }
  bool ok = false;
  const int code =
      text.startsWith(QLatin1String("0x")) ? text.mid(2).toInt(&ok, 16) : text.toInt(&ok);
  if (ok && code >= 0 && code <= 0xFF) return static_cast<uint8_t>(code);
  return std::nullopt;
}

bool ParseCommandWords(const QStringList& words, CliCommand& command, QString& message) {
  return ParseCommand(words, false, command, message);
}

// Only arguments starting with "--" and holding an '=' are split: "--baud=19200" leaves "--baud"
// in arg and puts "19200" in value.
bool SplitOptionValue(QString& arg, QString& value) {
  const qsizetype eq = arg.indexOf(QLatin1Char('='));
  if (!arg.startsWith(QLatin1String("--")) || eq < 0) return false;
  value = arg.mid(eq + 1);
  arg = arg.left(eq);
  return true;
}

// Blank lines and lines starting with # return true with no command; otherwise
// QProcess::splitCommand splits the words, so quotes can group words.
bool ParseSessionLine(const QString& line, std::optional<CliCommand>& command, QString& message) {
  command.reset();
  const QString trimmed = line.trimmed();
  if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) return true;
  const QStringList words = QProcess::splitCommand(trimmed);
  for (const QString& w : words) {
    // velkor-cli's own options, alone or with =value, are refused on a session line wherever they
    // appear.
    for (const char* own : {"--port", "--baud", "--json", "--trace"}) {
      if (w == QLatin1String(own) || w.startsWith(QLatin1String(own) + QLatin1Char('=')))
        return Fail(message, QStringLiteral("%1 is an option of velkor-cli itself, given before "
                                            "session")
                                 .arg(QLatin1String(own)));
    }
  }
  CliCommand c;
  if (!ParseCommand(words, true, c, message)) return false;
  // The command is set only after the whole line parsed.
  command = c;
  return true;
}

QString CliUsage() {
  return QStringLiteral(
      "Usage: velkor-cli [--port COM<n>|TARGET] [--baud 9600|19200] [--json] [--trace] COMMAND "
      "[ARGS]\n"
      "Runs Velkor's commands on a bill validator from the shell.\n"
      "\n"
      "Options:\n"
      "  --port PORT     COM<n>, or a target as a port map takes it (a device path,\n"
      "                  rfc2217://HOST:PORT, rfc2217s://HOST:PORT, tcp://HOST:PORT, "
      "gensio:STACK);\n"
      "                  without it the first of COM1 to COM4 that answers a Poll\n"
      "  --baud RATE     9600 (the default) or 19200\n"
      "  --json          JSON Lines on standard output (see velkor-cli(1))\n"
      "  --trace         the byte traces of every exchange too\n"
      "  --help, --version\n"
      "\n"
      "Commands:\n"
      "  find                            search COM1 to COM4 with a bus reset (RTS pulse, 2 s, "
      "Poll)\n"
      "  reset [--hard]                  the Reset command, or the RTS pulse (bus reset)\n"
      "  status | identify | bill-table | crc32\n"
      "  poll                            one Poll, no acknowledgement\n"
      "  poll --follow [--escrow return|stack] [--count N] [--seconds S] [--until STATUS]\n"
      "                [--bills SET] [--escrow-bills SET]\n"
      "                                  the poll loop, until Ctrl-C or what is given\n"
      "  enable [--bills SET] [--escrow SET] | disable | security SET\n"
      "  stack | return | hold\n"
      "  barcode setup LENGTH | barcode read [LENGTH]   (6, 8, ... 18; default 18)\n"
      "  statistics                      the statistics block as a tree\n"
      "  download FILE                   write a HEX file into the validator\n"
      "  session                         commands from standard input, one per line\n"
      "  monitor --host-line PORT --unit-line PORT | --proxy LINK --unit-line PORT | --read FILE\n"
      "                                  the line monitor (velkor-cli monitor --help)\n"
      "\n"
      "SET: bill types \"0,1,5-7\", \"all\", \"none\", or \"11111111,11111111,11111111\".\n"
      "Exit status: 0 done, 1 refused, 2 bad usage or file, 3 no validator, 4 no or damaged\n"
      "answer, 128 + N stopped by signal N.\n");
}

QString CliVersion() {
  return QStringLiteral("velkor-cli " VELKOR_CLI_VERSION);
}

}  // namespace velkor::cli
