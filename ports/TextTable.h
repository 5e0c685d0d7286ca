// Text for people: tables of columns on a terminal, and texts from outside (a device's answers,
// a file, a descriptor) made safe to show. Plain functions, for every program and window.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <vector>

namespace zelnet_ports {

// The text with every character that is not for showing read as '?': control characters (C0,
// DEL and C1, 0x80 to 0x9F), format characters (bidirectional overrides, zero-width marks), line
// and paragraph separators, and halves of broken surrogate pairs. So no text from outside can
// move a terminal's cursor, break a line or a column, or reorder what is shown.
QString PrintableText(const QString& text);
// Whether PrintableText shows the character `c` as it is.
bool Printable(char32_t c);

enum class Align { Left, Right };

// Columns padded to their widest cell, two blanks apart, nothing after the last cell of a line;
// every cell goes through PrintableText. Rows are either added and printed at once (Add, Text),
// or, for a table too long to hold, fitted in a first pass and printed one by one in a second
// (Fit, Head, Line).
class TextTable {
 public:
  // heads: the first line; align: each column's, Left for those not given.
  explicit TextTable(QStringList heads, std::vector<Align> align = {});

  // Widens the columns to fit these cells.
  void Fit(const QStringList& cells);
  // One line of these cells at the widths fitted so far, ended by '\n'.
  QString Line(const QStringList& cells) const;
  QString Head() const { return Line(heads_); }

  // Fits the row and keeps it for Text().
  void Add(const QStringList& cells);
  // The head and every row added, in order.
  QString Text() const;

 private:
  QStringList heads_;
  std::vector<Align> align_;
  std::vector<qsizetype> widths_;
  std::vector<QStringList> rows_;
};

}  // namespace zelnet_ports
