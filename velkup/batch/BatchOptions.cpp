/*
 * Parses the command lines of velkup-batch and velkup-station into TBatchOptions from one table of
 * options. Each row names its QCommandLineOption, whether it may repeat, the function that checks
 * and stores its value, and a bitmask of the programs that take it. OptionTable splits that table
 * by program once. ParseOptions registers the rows for its program with QCommandLineParser,
 * applies each row's function in table order, and then checks which combinations of options the
 * program allows. OptionsHelp lays the same rows out as help text, and TakeOption applies a single
 * option by name.
 */
#include "BatchOptions.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include "Commdrv.h"
#include "PortMap.h"
#include "Target.h"
#include "UpdateHistory.h"

#ifndef VELKUP_BATCH_VERSION
// A build that defines no version reports version 0.
#define VELKUP_BATCH_VERSION "0"
#endif

namespace velkup {

namespace {

// The device behind a port, to tell two names of one port apart. A COM name that names nothing
// now is only itself.
QString PortIdentity(const QString& port) {
  // Two spellings that resolve to one device compare equal through the canonical path, which
  // follows symbolic links. When the path does not exist, the canonical path is empty and the
  // resolved path is used as it is.
  const QString path = ResolvePortName(port);
  // An unresolvable name is upper-cased, so com3 and COM3 still count as one port.
  if (path.isEmpty()) return port.toUpper();
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? path : canonical;
}

QString TakePort(const QString& value, TBatchOptions& o) {
  // A value is accepted only as a COM name with a nonzero number or as a target that ParseTarget
  // accepts.
  if (zelnet_ports::ComNumber(value) == 0 && !zelnet_ports::ParseTarget(value)) {
    return QStringLiteral(
               "--port %1 is neither COM<n> nor a port map target (a device path, "
               "rfc2217://HOST:PORT, tcp://HOST:PORT, ...)")
        .arg(value);
  }
  const QString id = PortIdentity(value);
  // Each new port is resolved again against every earlier one, and a match is refused with an
  // error.
  for (const QString& earlier : o.ports)
    if (PortIdentity(earlier) == id) return QStringLiteral("port %1 is given twice").arg(value);
  o.ports << value;
  return {};
}

QString TakeFamily(const QString& value, TBatchOptions& o) {
  // qa selects index 0 and qb index 1; FamilyValue maps back, treating any index other than 0 as
  // qb.
  if (value == QLatin1String("qa"))
    o.bvTypeIndex = 0;
  else if (value == QLatin1String("qb"))
    o.bvTypeIndex = 1;
  else
    return QStringLiteral("--family must be qa or qb, not \"%1\"").arg(value);
  return {};
}

QString TakeBaud(const QString& value, TBatchOptions& o) {
  if (value == QLatin1String("9600"))
    o.baud = 9600;
  else if (value == QLatin1String("19200"))
    o.baud = 19200;
  else
    return QStringLiteral("--baud must be 9600 or 19200, not \"%1\"").arg(value);
  return {};
}

QString TakeImages(const QString& value, TBatchOptions& o) {
  if (value.isEmpty()) return QStringLiteral("--images needs at least one image");
  // The defaults are cleared first, so the list replaces them instead of adding to them:
  // bvcontrol,validation leaves only those two set. A repeated name just sets its flag again.
  o.images = {false, false, false};
  for (const QString& name : value.split(QLatin1Char(','))) {
    bool known = false;
    for (size_t k = 0; k < kImages.size(); ++k)
      if (name == QLatin1String(ImageKey(kImages[k].image))) {
        o.images[k] = true;
        known = true;
      }
    if (!known)
      return QStringLiteral("unknown image \"%1\" in --images (encryption, bvcontrol, validation)")
          .arg(name);
  }
  return {};
}

QString TakeReport(const QString& value, TBatchOptions& o) {
  if (value.isEmpty()) return QStringLiteral("--report needs a file name");
  o.reportFile = value;
  return {};
}

QString TakeVerifyTimeout(const QString& value, TBatchOptions& o) {
  bool ok = false;
  // toInt reports text that is not a number through ok, so 30s fails; 0 and 3601 fail the range
  // check.
  o.verifyTimeoutS = value.toInt(&ok);
  if (!ok || o.verifyTimeoutS < 1 || o.verifyTimeoutS > 3600)
    return QStringLiteral("--verify-timeout must be 1 to 3600 seconds, not \"%1\"").arg(value);
  return {};
}

QString TakeImageFile(const QString& value, TBatchOptions& o) {
  if (value.isEmpty()) return QStringLiteral("--image needs a file name");
  o.imageFile = value;
  return {};
}

QString TakeSerial(const QString& value, TBatchOptions& o) {
  if (value.isEmpty()) return QStringLiteral("--serial needs a serial number");
  o.serialNumber = value;
  return {};
}

// A text value that may not be empty: sets its member.
template <QString TBatchOptions::*member>
QString Text(const QString& value, TBatchOptions& o) {
  // A value of spaces only is refused, but a value with text is stored untrimmed, spaces included.
  if (value.trimmed().isEmpty()) return QStringLiteral("an option needs a value");
  o.*member = value;
  return {};
}

// A flag: sets its member.
template <bool TBatchOptions::*member, bool value = true>
QString Flag(const QString&, TBatchOptions& o) {
  // The stored value is a template argument, so --no-verify instantiates Flag with false to clear
  // verify, while --watch and the others set true; the option's own text is ignored.
  o.*member = value;
  return {};
}

const QCommandLineOption kHelp({QStringLiteral("h"), QStringLiteral("help")},
                               QStringLiteral("show this help and exit"));
const QCommandLineOption kVersion(QStringLiteral("version"),
                                  QStringLiteral("show the version and exit"));

// "-h, --help" or "--port PORT", as the help lists an option.
QString OptionSynopsis(const QCommandLineOption& option) {
  QStringList names;
  for (const QString& n : option.names())
    names << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
  QString text = names.join(QStringLiteral(", "));
  if (!option.valueName().isEmpty()) text += QLatin1Char(' ') + option.valueName();
  return text;
}

// The option as the first of its names is written on the command line.
QString OptionName(const QCommandLineOption& option) {
  return QStringLiteral("--") + option.names().constFirst();
}

}  // namespace

namespace {

// Each program is one bit shifted by its enum value. OptionTable tests bit p for table p and
// indexes a two-entry array by program, so Batch and Station must stay 0 and 1.
constexpr unsigned kBatch = 1u << static_cast<unsigned>(TOptionProgram::Batch);
constexpr unsigned kStation = 1u << static_cast<unsigned>(TOptionProgram::Station);
constexpr unsigned kBoth = kBatch | kStation;

// Every option of both programs, and which programs take it.
struct TOptionRow {
  TBatchOption row;
  unsigned programs;
};

const std::vector<TOptionRow>& AllOptions() {
  // Row order is both the order of the help and the order in which ParseOptions applies values;
  // port is the only repeatable row.
  static const std::vector<TOptionRow> table = {
      {{QCommandLineOption(QStringLiteral("image"),
                           QStringLiteral("the firmware image file (*.vkf, *.hex)"),
                           QStringLiteral("FILE")),
        false, TakeImageFile},
       kStation},
      {{QCommandLineOption(QStringLiteral("port"),
                           QStringLiteral("COM<n> as zelnet-ports shows it (ZELNET_COM<n>, the\n"
                                          "port maps, the automatic numbering) or a port map\n"
                                          "target: a device path such as /dev/ttyUSB0 or a\n"
                                          "network port; repeat for every port"),
                           QStringLiteral("PORT")),
        true, TakePort},
       kBoth},
      {{QCommandLineOption(QStringLiteral("family"),
                           QStringLiteral("validator family: qa answers at address 0x01, qb (QB, "
                                          "QC) at 0x03\n(default qb)"),
                           QStringLiteral("qa|qb")),
        false, TakeFamily},
       kBoth},
      {{QCommandLineOption(QStringLiteral("baud"), QStringLiteral("9600 or 19200 (default 19200)"),
                           QStringLiteral("RATE")),
        false, TakeBaud},
       kBoth},
      {{QCommandLineOption(QStringLiteral("images"),
                           QStringLiteral("the images to write, comma-separated (default all "
                                          "three):\nencryption, bvcontrol, validation"),
                           QStringLiteral("LIST")),
        false, TakeImages},
       kBoth},
      {{QCommandLineOption(QStringLiteral("report"),
                           QStringLiteral("write a JSON report of what was written where"),
                           QStringLiteral("FILE")),
        false, TakeReport},
       kBatch},
      {{QCommandLineOption(QStringLiteral("no-verify"),
                           QStringLiteral("do not check that each unit comes back after its "
                                          "update")),
        false, Flag<&TBatchOptions::verify, false>},
       kBoth},
      {{QCommandLineOption(QStringLiteral("verify-timeout"),
                           QStringLiteral("how long a unit may take to come back (default 30)"),
                           QStringLiteral("SECONDS")),
        false, TakeVerifyTimeout},
       kBoth},
      {{QCommandLineOption(QStringLiteral("watch"),
                           QStringLiteral("keep every port watched and update each unit plugged "
                                          "in,\none after the other, until Ctrl-C")),
        false, Flag<&TBatchOptions::watch>},
       kBatch},
      {{QCommandLineOption(QStringLiteral("history"),
                           QStringLiteral("print the update history instead (no PORT, no "
                                          "IMAGE)")),
        false, Flag<&TBatchOptions::history>},
       kBatch},
      {{QCommandLineOption(QStringLiteral("serial"),
                           QStringLiteral("with --history: only this unit's lines"),
                           QStringLiteral("SN")),
        false, TakeSerial},
       kBatch},
      {{QCommandLineOption(QStringLiteral("csv"),
                           QStringLiteral("with --history: CSV for a spreadsheet")),
        false, Flag<&TBatchOptions::csv>},
       kBatch},
      {{QCommandLineOption(QStringLiteral("records"),
                           QStringLiteral("the line's records server, a libpq URI:\n"
                                          "postgresql://USER@HOST:PORT/DB?sslmode=...\n"
                                          "(default: records= in records.conf; passwords come\n"
                                          "from ~/.pgpass)"),
                           QStringLiteral("URL")),
        false, Text<&TBatchOptions::recordsUrl>},
       kBoth},
      {{QCommandLineOption(QStringLiteral("station"),
                           QStringLiteral("this PC's name in the records (default: station= in\n"
                                          "records.conf, else the host name)"),
                           QStringLiteral("NAME")),
        false, Text<&TBatchOptions::station>},
       kBoth},
      {{QCommandLineOption(QStringLiteral("rework"),
                           QStringLiteral("with --watch: write units already done again, recorded\n"
                                          "as a rework for REASON"),
                           QStringLiteral("REASON")),
        false, Text<&TBatchOptions::rework>},
       kBatch},
      {{QCommandLineOption(QStringLiteral("start"),
                           QStringLiteral("start watching at once (with --image and --port)")),
        false, Flag<&TBatchOptions::start>},
       kStation},
  };
  return table;
}

}  // namespace

const std::vector<TBatchOption>& OptionTable(TOptionProgram program) {
  // Built once, on the first call; each program's list keeps the order of AllOptions.
  static const auto tables = [] {
    std::array<std::vector<TBatchOption>, 2> t;
    for (size_t p = 0; p < t.size(); ++p)
      for (const TOptionRow& r : AllOptions())
        if (r.programs & (1u << p)) t[p].push_back(r.row);
    return t;
  }();
  return tables[static_cast<size_t>(program)];
}

QString TakeOption(TOptionProgram program, const QString& name, const QString& value,
                   TBatchOptions& o) {
  for (const TBatchOption& row : OptionTable(program))
    if (row.option.names().constFirst() == name) return row.take(value, o);
  return QStringLiteral("unknown option --") + name;
}

QString FamilyValue(const TBatchOptions& o) {
  return o.bvTypeIndex == 0 ? QStringLiteral("qa") : QStringLiteral("qb");
}

QString ImagesValue(const TBatchOptions& o) {
  QStringList names;
  for (size_t k = 0; k < kImages.size(); ++k)
    if (o.images[k]) names << QLatin1String(ImageKey(kImages[k].image));
  return names.join(QLatin1Char(','));
}

QString OptionsHelp(TOptionProgram program) {
  std::vector<const QCommandLineOption*> listed;
  for (const TBatchOption& o : OptionTable(program)) listed.push_back(&o.option);
  listed.push_back(&kHelp);
  listed.push_back(&kVersion);
  // A synopsis shorter than 17 characters is padded to 16 plus a space, so the description starts
  // after 19 characters, counting the two-space indent. A longer one, such as "--verify-timeout
  // SECONDS", puts its description on the next line, indented 19 spaces.
  constexpr qsizetype kColumn = 17;
  QString text;
  for (const QCommandLineOption* o : listed) {
    const QString synopsis = OptionSynopsis(*o);
    text += QStringLiteral("  ") + synopsis.leftJustified(kColumn - 1);
    text += synopsis.size() >= kColumn ? QLatin1Char('\n') + QString(kColumn + 2, ' ')
                                       : QString(QLatin1Char(' '));
    text +=
        o->description().replace(QLatin1Char('\n'), QLatin1Char('\n') + QString(kColumn + 2, ' ')) +
        QLatin1Char('\n');
  }
  return text;
}

QString BatchUsage() {
  return QStringLiteral(
             "usage: velkup-batch --port PORT [--port PORT ...] [OPTION ...] IMAGE\n"
             "       velkup-batch --history [--records URL [--station NAME]] [--serial SN] "
             "[--csv]\n"
             "       velkup-batch records init|sync [--records URL] [--station NAME]\n"
             "Writes the firmware image file IMAGE into the validators on every PORT at once,\n"
             "identifying each unit before and checking that it comes back after.\n"
             "\n") +
         OptionsHelp(TOptionProgram::Batch) +
         QStringLiteral(
             "\n"
             "Exit status: 0 when every unit was written and came back (with --watch: every "
             "unit\n"
             "ok or already done), 1 when any failed or the run was stopped before the end, 2 "
             "for a\n"
             "bad option, an image file that cannot be used or a history that cannot be read.\n");
}

QString BatchVersion() {
  return QStringLiteral("velkup-batch " VELKUP_BATCH_VERSION);
}

TBatchCommand ParseOptions(TOptionProgram program, const QStringList& args, TBatchOptions& o,
                           QString& message) {
  // The name prefixes every error message and is stored in o.program, which the engine passes into
  // each history entry.
  const QString name = program == TOptionProgram::Batch ? QStringLiteral("velkup-batch")
                                                        : QStringLiteral("velkup-station");
  auto error = [&](const QString& text) {
    message = name + QStringLiteral(": ") + text + QStringLiteral(" (see --help)");
    return TBatchCommand::Error;
  };
  o.program = name;
  const std::vector<TBatchOption>& table = OptionTable(program);
  QCommandLineParser parser;
  // ParseAsLongOptions makes -port behave like --port instead of being split into one-letter
  // options.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addOption(kHelp);
  parser.addOption(kVersion);
  for (const TBatchOption& row : table) parser.addOption(row.option);
  // The name is prepended because QCommandLineParser takes the first argument as the program.
  if (!parser.parse(QStringList{name} + args)) {
    const QStringList unknown = parser.unknownOptionNames();
    // An unknown option is reported by name. Other errors use the parser's own message, with its
    // final period removed and its first letter lowered.
    if (!unknown.isEmpty()) return error(QStringLiteral("unknown option --") + unknown.first());
    // QCommandLineParser's own words for a missing or unexpected value, as one line.
    QString why = parser.errorText();
    if (why.endsWith(QLatin1Char('.'))) why.chop(1);
    if (!why.isEmpty()) why[0] = why[0].toLower();
    return error(why);
  }
  // Help wins over version, and both win over every check below, even over invalid values.
  if (parser.isSet(kHelp)) return TBatchCommand::Help;
  if (parser.isSet(kVersion)) return TBatchCommand::Version;

  for (const TBatchOption& row : table) {
    qsizetype given = 0;
    // The uses of all the option's names are added up, and more than one use is refused unless the
    // row is repeatable.
    for (const QString& n : row.option.names()) given += parser.optionNames().count(n);
    if (given > 1 && !row.repeatable)
      return error(OptionName(row.option) + QStringLiteral(" is given twice"));
    if (given > 0) o.given << row.option.names().constFirst();
    // An option with a value is applied once per parsed value. A flag that is given is applied
    // once with an empty value. An option that is not given is never applied, so the defaults in o
    // remain.
    const QStringList values = !row.option.valueName().isEmpty() ? parser.values(row.option)
                               : given > 0                       ? QStringList{QString()}
                                                                 : QStringList{};
    for (const QString& value : values)
      if (const QString wrong = row.take(value, o); !wrong.isEmpty()) return error(wrong);
  }
  const QStringList positional = parser.positionalArguments();
  if (program == TOptionProgram::Station) {
    // Everything may be chosen in the window; what is given here is preset.
    if (!positional.isEmpty())
      return error(QStringLiteral("unexpected argument \"%1\" (the image file goes with --image)")
                       .arg(positional[0]));
    // This is the only combination of options checked for the station.
    if (o.start && (o.imageFile.isEmpty() || o.ports.isEmpty()))
      return error(QStringLiteral("--start needs --image and at least one --port"));
    return TBatchCommand::Run;
  }
  // "records init" or "records sync" is checked before the other modes. Since o.given holds the
  // name of each option used, anything besides --records and --station is refused.
  if (!positional.isEmpty() && positional[0] == QLatin1String("records")) {
    if (positional.size() != 2 ||
        (positional[1] != QLatin1String("init") && positional[1] != QLatin1String("sync")))
      return error(QStringLiteral("records takes init or sync"));
    for (const QString& g : o.given)
      if (g != QLatin1String("records") && g != QLatin1String("station"))
        return error(
            QStringLiteral("records %1 takes only --records and --station").arg(positional[1]));
    o.recordsCommand = positional[1];
    return TBatchCommand::Run;
  }
  if (o.history) {
    // --history refuses ports, an image, --watch, --report and --rework. Other options, such as
    // --family or --baud, pass this check.
    if (!o.ports.isEmpty() || !positional.isEmpty() || o.watch || !o.reportFile.isEmpty() ||
        !o.rework.isEmpty())
      return error(QStringLiteral("--history takes only --serial, --csv, --records and --station"));
    return TBatchCommand::Run;
  }
  // From here on the options describe an update run: --rework needs --watch, and --serial and
  // --csv belong to --history.
  if (!o.rework.isEmpty() && !o.watch) return error(QStringLiteral("--rework goes with --watch"));
  if (!o.serialNumber.isEmpty() || o.csv)
    return error(QStringLiteral("--serial and --csv go with --history"));
  if (o.ports.isEmpty()) return error(QStringLiteral("no --port given"));
  if (positional.isEmpty()) return error(QStringLiteral("no image file given"));
  // Exactly one positional argument is the image; two file names give "one image file expected,
  // got 2".
  if (positional.size() > 1)
    return error(QStringLiteral("one image file expected, got %1").arg(positional.size()));
  o.imageFile = positional[0];
  return TBatchCommand::Run;
}

}  // namespace velkup
