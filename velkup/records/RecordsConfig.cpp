/*
 * Loads where the line's records live. It reads records.conf files as "key = value" lines, refuses
 * passwords that others could see, and splits a postgresql URI into the parts the QPSQL driver
 * takes, quoting extra query parameters for a conninfo string. LoadRecordsConfig reads the user's
 * file and then the system's file; for each key the first non-empty value wins, and command-line
 * values beat both. It then parses the resulting URL only to reject a malformed one.
 */
#include "RecordsConfig.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

#include "UpdateHistory.h"

namespace velkup {

namespace {

// Only this many bytes are read, and anything past them is ignored.
constexpr qint64 kConfMax = 64 * 1024;  // far beyond any records.conf

// A value for a libpq conninfo string: quoted, with its quotes and backslashes escaped.
QString ConninfoValue(QString value) {
  // Backslashes are escaped before quotes, so the backslashes added for quotes are not doubled:
  // a'b\c becomes 'a\'b\\c'.
  value.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), "\\'");
  return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// The keys of a records.conf: "key = value" lines, '#' begins a comment line.
bool ReadConf(const QString& path, QString& url, QString& station, QStringList& expected,
              QString& error) {
  QFile f(path);
  // A missing file is not an error and leaves every output untouched.
  if (!f.exists()) return true;
  if (!f.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
    return false;
  }
  const QByteArray text = f.read(kConfMax);
  for (const QByteArray& raw : text.split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // Blank lines, comment lines and lines without '=' are skipped. Within one file, a later value
    // of a key overwrites an earlier one.
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || eq < 0) continue;
    const QString key = line.left(eq).trimmed(), value = line.mid(eq + 1).trimmed();
    if (key == QLatin1String("records")) url = value;
    if (key == QLatin1String("station")) station = value;
    // Commas and whitespace both separate names: "a, b  c" gives a, b and c.
    if (key == QLatin1String("expected"))
      expected = value.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
  }
  // Checked after the whole file is read. Any group or other permission bit, read or write,
  // refuses a file whose URL holds a password.
  if (UrlHasPassword(url) && (f.permissions() & (QFile::ReadGroup | QFile::ReadOther |
                                                 QFile::WriteGroup | QFile::WriteOther))) {
    error = QStringLiteral(
                "%1 holds a password but others may read it: make it readable by its owner "
                "only (chmod 600), or keep the password in ~/.pgpass")
                .arg(path);
    return false;
  }
  return true;
}

}  // namespace

QString UserRecordsConf() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Velkup/records.conf");
}

bool UrlHasPassword(const QString& url) {
  const QUrl u(url);
  if (!u.password().isEmpty()) return true;
  return QUrlQuery(u).hasQueryItem(QStringLiteral("password"));
}

bool ParseRecordsUrl(const QString& url, TRecordsTarget& t, QString& error) {
  // StrictMode makes a URI with invalid characters fail isValid, instead of being tolerantly
  // repaired.
  const QUrl u(url, QUrl::StrictMode);
  if (!u.isValid() ||
      (u.scheme() != QLatin1String("postgresql") && u.scheme() != QLatin1String("postgres"))) {
    error =
        QStringLiteral("the records URL must be postgresql://USER@HOST:PORT/DATABASE, not \"%1\"")
            .arg(url);
    return false;
  }
  // Reset, so nothing from a previous parse survives.
  t = {};
  t.host = u.host(QUrl::FullyDecoded);
  // -1 when the URI names no port, leaving the choice to the driver.
  t.port = u.port(-1);
  // mid(1) drops the leading slash: "/line" gives "line".
  t.database = u.path(QUrl::FullyDecoded).mid(1);
  t.user = u.userName(QUrl::FullyDecoded);
  for (const auto& [key, value] : QUrlQuery(u).queryItems(QUrl::FullyDecoded)) {
    // Keys must be lowercase letters or underscores, and values must not hold ';', because
    // OpenRecordsDatabase joins all options with ';'.
    if (key.isEmpty() || key.contains(QRegularExpression(QStringLiteral("[^a-z_]"))) ||
        value.contains(QLatin1Char(';'))) {
      error = QStringLiteral("the records URL has a parameter libpq cannot take: \"%1\"").arg(key);
      return false;
    }
    // These four parameters override the URI's own parts; any other parameter becomes a quoted
    // libpq option.
    if (key == QLatin1String("host"))
      t.host = value;
    else if (key == QLatin1String("port"))
      t.port = value.toInt();
    else if (key == QLatin1String("dbname"))
      t.database = value;
    else if (key == QLatin1String("user"))
      t.user = value;
    else
      t.options << key + QLatin1Char('=') + ConninfoValue(value);
  }
  return true;
}

bool LoadRecordsConfig(const QString& url, const QString& station, TRecordsConfig& config,
                       QString& error, const QString& systemConf) {
  // Reset first, so a failure never leaves a half-filled config.
  config = {};
  // Checked before any file is read, so a refused command line fails regardless of the files.
  if (UrlHasPassword(url)) {
    error = QStringLiteral(
        "--records: a password in a URL on the command line is refused (every user sees it in "
        "the process list); keep it in ~/.pgpass or PGPASSFILE");
    return false;
  }
  QString fileUrl, fileStation;
  QString from;
  // The user's file comes first, so its values win over the system's.
  for (const QString& path : {UserRecordsConf(), systemConf}) {
    QString u, s;
    QStringList expected;
    if (!ReadConf(path, u, s, expected, error)) return false;
    // The user's list, when it gives one, else the system's.
    if (config.expected.isEmpty()) config.expected = expected;
    // The URL and the path it came from are taken together, from the first file that gives a URL.
    if (fileUrl.isEmpty() && !u.isEmpty()) {
      fileUrl = u;
      from = path;
    }
    if (fileStation.isEmpty()) fileStation = s;
  }
  config.url = url.isEmpty() ? fileUrl : url;
  config.from = url.isEmpty() ? from : QStringLiteral("--records");
  // Precedence is the command line, then the first file that names a station, then the host's
  // default.
  config.station = !station.isEmpty()       ? station
                   : !fileStation.isEmpty() ? fileStation
                                            : DefaultStation();
  // The parsed target is discarded; this only rejects a URL that OpenRecordsDatabase would later
  // refuse.
  if (!config.url.isEmpty()) {
    TRecordsTarget target;
    if (!ParseRecordsUrl(config.url, target, error)) return false;
  }
  return true;
}

}  // namespace velkup
