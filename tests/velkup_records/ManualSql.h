// SQL as the manuals give it, between the lines '.\" NAME-begin' and '.\" NAME-end': the tests'
// stations and readers log in under exactly the roles the manual tells an administrator to
// create, and a query it prints is run as printed.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

namespace velkup::test {

inline QString ManualSql(const QString& manual, const QString& name) {
  QFile man(manual);
  EXPECT_TRUE(man.open(QIODevice::ReadOnly)) << manual.toStdString();
  const QString text = QString::fromUtf8(man.readAll());
  const qsizetype begin = text.indexOf(".\\\" " + name + "-begin\n"),
                  end = text.indexOf(".\\\" " + name + "-end");
  EXPECT_TRUE(begin >= 0 && end > begin) << name.toStdString();
  return text.mid(begin, end - begin).section('\n', 1).replace("\\-", "-");
}

// The roles' SQL of velkup-batch(1) (the test defines VELKUP_BATCH_MANUAL).
inline QString ManualRolesSql() {
  return ManualSql(QStringLiteral(VELKUP_BATCH_MANUAL), QStringLiteral("roles"));
}

}  // namespace velkup::test
