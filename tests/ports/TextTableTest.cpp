// Tables for people and texts from outside made safe to show: no cell can break a line, move a
// terminal's cursor or reorder a column, and a table printed in two passes is the table printed
// at once.
#include <gtest/gtest.h>

#include "TextTable.h"

using zelnet_ports::Align;
using zelnet_ports::PrintableText;
using zelnet_ports::TextTable;

namespace {

TEST(PrintableText, EveryCharacterThatIsNotForShowingReadsAsAQuestionMark) {
  // C0, DEL, C1 (0x9B opens a control sequence on many terminals), a right-to-left override,
  // a zero-width joiner, a line separator and half a surrogate pair.
  const QString from = QStringLiteral("a\x1b[2Jb\tc\r\n") + QChar(0x7F) + QChar(0x80) +
                       QChar(0x9B) + QChar(0x9F) + QChar(0x202E) + QChar(0x200D) + QChar(0x2028) +
                       QChar(0xD800) + QStringLiteral("z");
  EXPECT_EQ(PrintableText(from), QStringLiteral("a?[2Jb?c??????????z"));
  // What is text stays: Latin-1 letters, a no-break space, other scripts, a pair that makes one
  // character.
  const QString text = QString::fromUtf8("K21A\u00e9\u00a0\u00ff \u0416 \U0001F600");
  EXPECT_EQ(PrintableText(text), text);
}

TEST(TextTable, ColumnsFitTheirWidestCellAndNothingTrailsALine) {
  TextTable table({"PORT", "UNITS", "NOTE"}, {Align::Left, Align::Right});
  table.Add({"/dev/ttyUSB0", "12", "ok"});
  table.Add({"COM2", "3", ""});
  table.Add({"COM3\x1b[1A", "1", QString::fromUtf8("\u00e9\u00e9\U0001F600")});
  EXPECT_EQ(table.Text(),
            "PORT          UNITS  NOTE\n"
            "/dev/ttyUSB0     12  ok\n"
            "COM2              3\n"
            "COM3?[1A          1  " +
                QString::fromUtf8("\u00e9\u00e9\U0001F600") + "\n");

  // Fitted in a first pass, printed line by line in a second: the same text.
  TextTable streamed({"PORT", "UNITS", "NOTE"}, {Align::Left, Align::Right});
  const std::vector<QStringList> rows = {{"/dev/ttyUSB0", "12", "ok"}, {"COM2", "3", ""}};
  for (const QStringList& r : rows) streamed.Fit(r);
  QString text = streamed.Head();
  for (const QStringList& r : rows) text += streamed.Line(r);
  TextTable atOnce({"PORT", "UNITS", "NOTE"}, {Align::Left, Align::Right});
  for (const QStringList& r : rows) atOnce.Add(r);
  EXPECT_EQ(text, atOnce.Text());
  // A row wider than what was fitted pushes its own line only.
  EXPECT_EQ(streamed.Line({"a-much-longer-port", "1234567", "x"}),
            "a-much-longer-port  1234567  x\n");
}

}  // namespace
