/*
 * Makes outside text safe to show and lays it out in columns: PrintableText replaces every
 * character Printable refuses with '?', and Columns counts what is left. TextTable keeps one width
 * per column that Fit only ever widens, and Line pads each cell to the width fitted so far, so a
 * Head or Line printed before the last Fit can come out narrower than later lines.
 */
#include "TextTable.h"

#include <QChar>
#include <algorithm>

namespace zelnet_ports {

namespace {}  // namespace

// A lone surrogate half reaches this as its own code unit and falls under Other_Surrogate.
bool Printable(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return false;
    default:
      return true;
  }
}

namespace {

// The columns a text takes: one per character (a pair of surrogates is one).
qsizetype Columns(QStringView text) {
  // "a" followed by a surrogate pair is three code units but two columns.
  qsizetype n = 0;
  for (qsizetype i = 0; i < text.size(); ++i, ++n)
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
  return n;
}

}  // namespace

QString PrintableText(const QString& text) {
  // Most texts are plain ASCII, and stay as they are.
  if (std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u' ' && c < u'\x7f'; }))
    return text;
  QString shown;
  shown.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // A whole pair is judged as the one character it encodes and shown or replaced as a unit; a
    // half without its partner falls to the line below and becomes '?'.
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      const char32_t code = QChar::surrogateToUcs4(c, text[i + 1]);
      if (Printable(code)) {
        shown += c;
        shown += text[i + 1];
      } else {
        shown += QLatin1Char('?');
      }
      ++i;
      continue;
    }
    shown += Printable(c.unicode()) ? c : QLatin1Char('?');
  }
  return shown;
}

TextTable::TextTable(QStringList heads, std::vector<Align> align)
    : heads_(std::move(heads)), align_(std::move(align)) {
  Fit(heads_);
}

void TextTable::Fit(const QStringList& cells) {
  // A row with more cells than any before adds columns starting at width 0; a shorter row leaves
  // the others as they are.
  if (widths_.size() < static_cast<size_t>(cells.size()))
    widths_.resize(static_cast<size_t>(cells.size()), 0);
  for (qsizetype c = 0; c < cells.size(); ++c) {
    qsizetype& width = widths_[static_cast<size_t>(c)];
    width = std::max(width, Columns(PrintableText(cells[c])));
  }
}

QString TextTable::Line(const QStringList& cells) const {
  QString line;
  for (qsizetype c = 0; c < cells.size(); ++c) {
    const QString text = PrintableText(cells[c]);
    const size_t column = static_cast<size_t>(c);
    // Cells beyond every fitted column get no padding.
    const qsizetype width = column < widths_.size() ? widths_[column] : 0;
    const QString pad(std::max<qsizetype>(0, width - Columns(text)), QLatin1Char(' '));
    if (c > 0) line += QStringLiteral("  ");
    // Right alignment puts the padding before the text: with width 4, "7" becomes "   7".
    const bool right = column < align_.size() && align_[column] == Align::Right;
    line += right ? pad + text : text + pad;
  }
  // Nothing after the last cell, whatever it was padded to.
  qsizetype end = line.size();
  while (end > 0 && line[end - 1] == QLatin1Char(' ')) --end;
  // This also drops trailing blanks that belonged to the last cell's own text.
  line.truncate(end);
  return line + QLatin1Char('\n');
}

void TextTable::Add(const QStringList& cells) {
  Fit(cells);
  rows_.push_back(cells);
}

QString TextTable::Text() const {
  // Every row went through Fit in Add, so the head is padded to the widest cell of all rows.
  QString text = Head();
  for (const QStringList& row : rows_) text += Line(row);
  return text;
}

}  // namespace zelnet_ports
