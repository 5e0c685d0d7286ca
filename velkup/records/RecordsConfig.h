// Where the line's records are kept: a libpq connection URI from --records, else the key
// "records=" of $XDG_CONFIG_HOME/Velkup/records.conf, else of /etc/velkup/records.conf; and the
// name this PC's lines carry (--station, "station=", else the host name). Passwords come from
// ~/.pgpass or PGPASSFILE, never from a command line.
#pragma once

#include <QString>
#include <QStringList>

namespace velkup {

struct TRecordsConfig {
  QString url;      // empty: no records server, this PC's journal only
  QString station;  // never empty once loaded
  QString from;     // where the URL came from: "--records" or the file's path
  // "expected=": the stations the line's window always shows, heard from or not.
  QStringList expected = {};
};

// The parts of a connection URI, as the QPSQL driver takes them.
struct TRecordsTarget {
  QString host;
  int port = -1;
  QString database;
  QString user;
  // "key=value" libpq options from the URI's query, each value quoted for a conninfo string.
  QStringList options;
};

// The user's and the system's records.conf.
QString UserRecordsConf();
inline const QString kSystemRecordsConf = QStringLiteral("/etc/velkup/records.conf");

// Reads the configuration: url and station given on the command line (empty when not) win over
// the files. False with one line in error for a password in a command line's URL, a password in a
// file others may read, or a file that cannot be read. systemConf: the system's file (a test's).
bool LoadRecordsConfig(const QString& url, const QString& station, TRecordsConfig& config,
                       QString& error, const QString& systemConf = kSystemRecordsConf);

// Splits a postgresql:// (or postgres://) URI; false with why in error when it is no such URI.
bool ParseRecordsUrl(const QString& url, TRecordsTarget& target, QString& error);
// Whether the URI carries a password (in its user part or as a "password" parameter).
bool UrlHasPassword(const QString& url);

}  // namespace velkup
