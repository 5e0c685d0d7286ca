// A private PostgreSQL cluster for a test: initdb in a temporary folder (as the postgres user
// when the test runs as root), listening on 127.0.0.1 at a free port and on a socket in that
// folder, with trust authentication for its superuser "postgres"; stopped and removed at the end.
// It can be stopped hard and started again, and frozen with SIGSTOP (every one of its processes)
// and thawed with SIGCONT.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariant>
#include <QVersionNumber>

namespace zelnet::test {

class PgCluster {
 public:
  PgCluster() {
    if (bin_.isEmpty() || !dir_.isValid() || !Init()) return;
    // A port free a moment ago may be taken meanwhile (tests run side by side): another one.
    for (int attempt = 0; attempt < 3 && !started_; ++attempt) started_ = Listen() && Start();
  }
  ~PgCluster() {
    Thaw();
    QSqlDatabase::removeDatabase(kTestConnection);
    if (started_) PgCtl({"stop", "-m", "immediate"});
  }
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // Whether the cluster runs; why not in Problem().
  bool Ok() const { return started_; }
  QString Problem() const { return problem_; }
  int Port() const { return port_; }
  // A libpq URI of a database of the cluster, for a user (its superuser by default).
  QString Url(const QString& db = QStringLiteral("postgres"),
              const QString& user = QStringLiteral("postgres")) const {
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(user).arg(port_).arg(db);
  }

  bool Start() { return PgCtl({"start", "-w", "-t", "60", "-l", dir_.filePath("log")}); }
  // pg_ctl stop -m immediate: the server ends at once, as if its machine lost power.
  bool Kill() { return PgCtl({"stop", "-m", "immediate"}); }
  // Every process of the cluster stopped with SIGSTOP: connections are kept, nothing answers.
  void Freeze() {
    frozen_ = true;
    Signal(SIGSTOP);
  }
  void Thaw() {
    if (!frozen_) return;
    frozen_ = false;
    Signal(SIGCONT);
  }

  // Runs statements on database `db` through a connection of the test's own; the first column of
  // the first row of the last one, or an invalid QVariant with the failure reported.
  QVariant Sql(const QString& sql, const QString& db = QStringLiteral("postgres")) {
    QVariant result;
    {
      QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), kTestConnection);
      c.setHostName(QStringLiteral("127.0.0.1"));
      c.setPort(port_);
      c.setUserName(QStringLiteral("postgres"));
      c.setDatabaseName(db);
      if (!c.open()) {
        ADD_FAILURE() << c.lastError().text().toStdString();
      } else {
        QSqlQuery q(c);
        if (!q.exec(sql))
          ADD_FAILURE() << sql.toStdString() << ": " << q.lastError().text().toStdString();
        else if (q.next())
          result = q.value(0);
      }
    }
    QSqlDatabase::removeDatabase(kTestConnection);
    return result;
  }

 private:
  static inline const QString kTestConnection = QStringLiteral("pg-cluster-test");

  // The newest server's programs: /usr/lib/postgresql/<version>/bin, else those on the path.
  static QString FindBin() {
    const QDir lib(QStringLiteral("/usr/lib/postgresql"));
    QVersionNumber best;
    QString bin;
    for (const QString& v : lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      const QVersionNumber n = QVersionNumber::fromString(v);
      if (QFile::exists(lib.filePath(v + "/bin/initdb")) && n > best) {
        best = n;
        bin = lib.filePath(v + "/bin");
      }
    }
    if (bin.isEmpty()) {
      const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
      if (!initdb.isEmpty()) bin = QFileInfo(initdb).absolutePath();
    }
    return bin;
  }

  // A port of 127.0.0.1 nobody listens on now.
  static int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0;
    if (fd >= 0) ::close(fd);
    return ok ? ntohs(a.sin_port) : 0;
  }

  // A server's program, run as the postgres user when the test is root.
  bool Run(const QString& program, const QStringList& args) {
    QProcess p;
    QStringList command = {bin_ + '/' + program};
    command += args;
    if (::geteuid() == 0) command = QStringList{"runuser", "-u", "postgres", "--"} + command;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(command.takeFirst(), command);
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000) ||
        p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
      problem_ = program + ": " + QString::fromLocal8Bit(p.readAll()) + p.errorString();
      QFile log(dir_.filePath("log"));
      if (log.open(QIODevice::ReadOnly)) problem_ += "\n" + QString::fromLocal8Bit(log.readAll());
      return false;
    }
    return true;
  }
  bool PgCtl(const QStringList& args) { return Run("pg_ctl", QStringList{"-D", data_} + args); }

  bool Init() {
    // The folder is the postgres user's when root runs the test.
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ExeGroup | QFile::ExeOther | QFile::ReadGroup |
                                           QFile::ReadOther);
    if (::geteuid() == 0) {
      const passwd* pg = ::getpwnam("postgres");
      if (!pg || ::chown(dir_.path().toLocal8Bit().constData(), pg->pw_uid, pg->pw_gid) != 0) {
        problem_ = QStringLiteral("no postgres user to run the server as");
        return false;
      }
    }
    return Run("initdb", {"-D", data_, "-U", "postgres", "--auth=trust", "-E", "UTF8", "--no-sync",
                          "--locale=C"});
  }

  // Chooses a free port; the last setting of the configuration file wins.
  bool Listen() {
    if (port_ = FreePort(); port_ == 0) {
      problem_ = QStringLiteral("no free port on 127.0.0.1");
      return false;
    }
    QFile conf(data_ + "/postgresql.conf");
    if (!conf.open(QIODevice::Append)) return false;
    conf.write(QStringLiteral("listen_addresses = '127.0.0.1'\nport = %1\n"
                              "unix_socket_directories = '%2'\nfsync = off\n"
                              "max_connections = 200\n")
                   .arg(port_)
                   .arg(dir_.path())
                   .toUtf8());
    return true;
  }

  // Sends sig to the postmaster and every process it started.
  void Signal(int sig) {
    QFile pidFile(data_ + "/postmaster.pid");
    if (!pidFile.open(QIODevice::ReadOnly)) return;
    const pid_t postmaster = pidFile.readLine().trimmed().toInt();
    if (postmaster <= 0) return;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
      QFile stat("/proc/" + pid + "/stat");
      if (!stat.open(QIODevice::ReadOnly)) continue;
      const QByteArray s = stat.readAll();
      // pid (comm) state ppid ...
      const QList<QByteArray> rest = s.mid(s.lastIndexOf(')') + 2).split(' ');
      if (rest.size() > 1 && rest[1].toInt() == postmaster) ::kill(pid.toInt(), sig);
    }
    ::kill(postmaster, sig);
  }

  QTemporaryDir dir_;
  QString bin_ = FindBin();
  QString data_ = dir_.filePath("data");
  QString problem_ = bin_.isEmpty() ? QStringLiteral("no PostgreSQL server installed") : QString();
  int port_ = 0;
  bool started_ = false;
  bool frozen_ = false;
};

}  // namespace zelnet::test
