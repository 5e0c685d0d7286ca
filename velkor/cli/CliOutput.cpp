/*
 * Writes everything the program prints: log lines or JSON records on `out_`, diagnostics on
 * `err_`. Each write to `out_` goes through `Write`, which flushes at once and stops for good
 * after the first failure. In text mode on a terminal, `Progress` keeps a bar on the current line
 * (`bar_`), and `Line` or `Error` first end that line so new text starts on its own line.
 */
#include "CliOutput.h"

#include <QJsonDocument>

#include "CliOptions.h"

namespace velkor::cli {

namespace {

constexpr int kBarWidth = 40;

}  // namespace

TCliOutput::TCliOutput(bool json, bool terminal, std::FILE* out, std::FILE* err)
    : json_(json), terminal_(terminal), out_(out), err_(err) {
  clock_.start();
}

// After a failed write or flush, `broken_` drops all later output, so `OnBroken` fires once only.
void TCliOutput::Write(const QByteArray& bytes) {
  if (broken_) return;
  if (std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out_) !=
          static_cast<size_t>(bytes.size()) ||
      std::fflush(out_) != 0) {
    broken_ = true;
    if (OnBroken) OnBroken();
  }
}

void TCliOutput::EndBar() {
  if (!bar_) return;
  bar_ = false;
  Write("\n");
}

void TCliOutput::Line(const QString& text) {
  EndBar();
  Write(text.toUtf8() + '\n');
}

void TCliOutput::Record(const QString& type, const QString& command, QJsonObject fields) {
  fields.insert(QStringLiteral("type"), type);
  // An empty command gives JSON null, not "".
  fields.insert(QStringLiteral("command"), command.isEmpty() ? QJsonValue() : QJsonValue(command));
  // Measured from construction, because `clock_` starts in the constructor.
  fields.insert(QStringLiteral("time_ms"), clock_.elapsed());
  Write(QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n');
}

void TCliOutput::Schema(const QString& command) {
  Record(QStringLiteral("schema"), command,
         {{QStringLiteral("schema"), QStringLiteral("velkor-cli")},
          {QStringLiteral("version"), kSchemaVersion},
          {QStringLiteral("program_version"), CliVersion().section(QLatin1Char(' '), 1)}});
}

void TCliOutput::Error(const QString& text) {
  if (bar_ && terminal_) EndBar();
  std::fprintf(err_, "velkor-cli: %s\n", text.toLocal8Bit().constData());
  std::fflush(err_);
}

void TCliOutput::Progress(const QString& command, uint32_t done, uint32_t blocks) {
  // The 64-bit product avoids overflow; zero blocks counts as done. Example: done 3 of 7 gives 300
  // / 7 = 42.
  const int percent = blocks ? static_cast<int>(100ull * done / blocks) : 100;
  if (json_) {
    Record(QStringLiteral("progress"), command,
           {{QStringLiteral("block"), static_cast<qint64>(done)},
            {QStringLiteral("blocks"), static_cast<qint64>(blocks)},
            {QStringLiteral("percent"), percent}});
    return;
  }
  if (terminal_) {
    // At 42 %, 40 * 42 / 100 = 16 '#' and 24 '.'; the leading '\r' redraws the same line.
    const int filled = kBarWidth * percent / 100;
    const QString bar =
        QStringLiteral("\r[%1%2] %3 % (%4/%5 blocks)")
            .arg(QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char('.')))
            .arg(percent, 3)
            .arg(done)
            .arg(blocks);
    Write(bar.toUtf8());
    bar_ = true;
    return;
  }
  // Example with 200 blocks: block 1 (0 %) prints, blocks 2 to 19 (1 to 9 %) share tenth 0 and are
  // skipped, block 20 (10 %) prints, and the last block always prints.
  if (done <= 1) lastTenth_ = -1;  // a new download
  if (percent / 10 == lastTenth_ && done != blocks) return;
  lastTenth_ = percent / 10;
  Line(QStringLiteral("%1 % (%2/%3 blocks)").arg(percent).arg(done).arg(blocks));
}

}  // namespace velkor::cli
