// The updater's modal boxes and its file dialog, behind one seam so that tests can answer them
// without blocking.
#pragma once

#include <QString>
#include <utility>

class QFileDialog;
class QWidget;

namespace velkup {

class TUserDialogs {
 public:
  // title: the boxes' title, the program's name.
  explicit TUserDialogs(QString title = QStringLiteral("Velkup")) : title_(std::move(title)) {}
  virtual ~TUserDialogs() = default;
  // Shows the file dialog (to open or to save); returns the chosen file's full path, or an
  // empty string on cancel.
  virtual QString ExecOpenDialog(QFileDialog& dialog);
  // The standard error box: error icon and one OK button.
  virtual void ShowError(QWidget* parent, const QString& text);
  // A question with Yes and No; true for Yes.
  virtual bool Confirm(QWidget* parent, const QString& text);
  // A question answered with a line of text; empty on cancel.
  virtual QString AskText(QWidget* parent, const QString& text);

 private:
  QString title_;
};

}  // namespace velkup
