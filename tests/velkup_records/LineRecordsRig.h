// A line of stations on a private PostgreSQL cluster: the database "line" with the roles of
// the manual, velkup-batch --watch stations each logged in as its own role, and bvsim units.
#pragma once

#include <QDeadlineTimer>
#include <QSet>
#include <QThread>
#include <fstream>
#include <functional>

#include "BatchRig.h"
#include "HexWriter.h"
#include "ManualSql.h"
#include "PgCluster.h"

namespace velkup::test {

using zelnet::test::HexImage;
using zelnet::test::PgCluster;

inline bvsim::Config Unit(const std::string& serial) {
  bvsim::Config c = VelkupValidator();
  c.serialNumber = serial;
  return c;
}

// Waits (bounded) until `holds` is true; the event a test waits for, never a pause.
inline bool WaitFor(const std::function<bool()>& holds, int timeoutMs = 60000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!holds()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);
  }
  return true;
}

struct LineRecords : BatchRig {
  PgCluster pg;
  QString url;
  QString home1 = dir.filePath("station1"), home2 = dir.filePath("station2");

  void SetUp() override {
    ASSERT_TRUE(pg.Ok()) << pg.Problem().toStdString();
    std::ofstream(image.toStdString()) << HexImage(0xB000, 0xB800);
    pg.Sql("CREATE DATABASE line");
    url = pg.Url("line");
  }
  int Count(const QString& where = "true") {
    return pg.Sql("SELECT count(*) FROM velkup_updates WHERE " + where, "line").toInt();
  }
  QSet<QString> ServerIds() {
    const QString ids =
        pg.Sql("SELECT string_agg(record_id::text, ' ') FROM velkup_records", "line").toString();
    const QStringList list = ids.split(' ', Qt::SkipEmptyParts);
    return {list.begin(), list.end()};
  }
  // A station of the line, logged in as its own role (of velkup_station).
  QProcess* Station(const QString& name, const QStringList& ports, const QString& home) {
    QStringList args = {"--watch", "--records", pg.Url("line", name), "--station",
                        name,      "--images",  "encryption"};
    for (const QString& p : ports) args << "--port" << p;
    return Launch(args << image, {}, home);
  }
  void Init() {
    const Finished f = Batch({"records", "init", "--records", url});
    ASSERT_EQ(f.exitCode, 0) << f.err.toStdString();
  }
  // The manual's roles, a login role of velkup_station per station and "reader" of
  // velkup_reader.
  void Roles(const QStringList& stations) {
    QString sql = ManualRolesSql();
    for (const QString& s : stations) sql += "CREATE ROLE " + s + " LOGIN IN ROLE velkup_station;";
    pg.Sql(sql + "CREATE ROLE reader LOGIN IN ROLE velkup_reader;", "line");
  }
};

}  // namespace velkup::test
