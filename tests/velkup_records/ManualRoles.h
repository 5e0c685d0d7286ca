// The roles' SQL as velkup-batch(1) gives it (the test defines VELKUP_BATCH_MANUAL): the tests'
// stations and readers log in under exactly what the manual tells an administrator to create.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

namespace velkup::test {

inline QString ManualRolesSql() {
  QFile man(QStringLiteral(VELKUP_BATCH_MANUAL));
  EXPECT_TRUE(man.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(man.readAll());
  const qsizetype begin = text.indexOf(".\\\" roles-begin\n"),
                  end = text.indexOf(".\\\" roles-end");
  EXPECT_TRUE(begin >= 0 && end > begin);
  return text.mid(begin, end - begin).section('\n', 1).replace("\\-", "-");
}

}  // namespace velkup::test
