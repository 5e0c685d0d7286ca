// velkor-cli's own options, which name a port as the port library takes it; the command after
// them is read by the command words of CliOptions.cpp.
#include "CliOptions.h"
#include "PortMap.h"
#include "Target.h"

namespace velkor::cli {

CliParse ParseCliArguments(const QStringList& args, CliOptions& o, QString& message) {
  QStringList command;
  for (qsizetype i = 0; i < args.size(); ++i) {
    QString a = args[i];
    QString value;
    const bool hasValue = SplitOptionValue(a, value);
    // When the value came inside the option's own argument it is used as is; otherwise the next
    // argument is consumed and i advances past it, so it is never read again as a command word.
    const auto takeValue = [&]() {
      if (hasValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    // Help and version return as soon as they are reached, so an error in an earlier argument
    // still wins.
    if (a == QLatin1String("--help") || a == QLatin1String("-h")) return CliParse::Help;
    if (a == QLatin1String("--version")) return CliParse::Version;
    if (a == QLatin1String("--json")) {
      o.json = true;
    } else if (a == QLatin1String("--trace")) {
      o.trace = true;
    } else if (a == QLatin1String("--port")) {
      if (!takeValue() || value.isEmpty()) {
        message = QStringLiteral("--port needs COM<n> or a target");
        return CliParse::Error;
      }
      // A port passes if ComNumber gives a nonzero number or ParseTarget accepts it as a target.
      if (zelnet_ports::ComNumber(value) == 0 && !zelnet_ports::ParseTarget(value)) {
        message = QStringLiteral(
                      "--port %1 is neither COM<n> nor a port map target (a device "
                      "path, rfc2217://HOST:PORT, tcp://HOST:PORT, ...)")
                      .arg(value);
        return CliParse::Error;
      }
      o.port = value;
    } else if (a == QLatin1String("--baud")) {
      // Only these two exact strings pass; a missing value shows as empty quotes in the message.
      if (!takeValue() || (value != QLatin1String("9600") && value != QLatin1String("19200"))) {
        message = QStringLiteral("--baud must be 9600 or 19200, not \"%1\"").arg(value);
        return CliParse::Error;
      }
      o.baud = value.toUInt();
    } else {
      // Every other argument, unknown options included, goes to ParseCommandWords whole, as
      // args[i] and not the split a, in its original order.
      command << args[i];
    }
  }
  if (!ParseCommandWords(command, o.command, message)) return CliParse::Error;
  return CliParse::Run;
}

}  // namespace velkor::cli
