// A program run to its end by a test: its exit status and what it wrote.
#pragma once

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace zelnet::test {

struct ProgramRun {
  int exitCode = -1;  // -1 when it did not end normally
  QString out;
  QString err;
  QJsonObject Json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

// Runs `program` with `args` in `env`, its standard input empty, for at most `limitMs`; a
// program that does not start or end in time is a failure of the test, and is killed.
inline ProgramRun RunProgram(const QString& program, const QStringList& args,
                             const QProcessEnvironment& env, int limitMs = 60000) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(program, args);
  process.closeWriteChannel();
  ProgramRun run;
  if (!process.waitForStarted(30000) || !process.waitForFinished(limitMs)) {
    ADD_FAILURE() << program.toStdString()
                  << " did not run: " << process.errorString().toStdString();
    process.kill();
    process.waitForFinished();
    return run;
  }
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

}  // namespace zelnet::test
