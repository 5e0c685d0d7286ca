/*
 * Wraps Qt's modal boxes and input dialog under one title, and runs a given file dialog. Each
 * method is virtual, so a test can answer it without blocking.
 */
#include "UserDialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace velkup {

QString TUserDialogs::ExecOpenDialog(QFileDialog& dialog) {
  // Cancel and an empty selection both give an empty path.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

void TUserDialogs::ShowError(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, title_, text);
}

bool TUserDialogs::Confirm(QWidget* parent, const QString& text) {
  return QMessageBox::question(parent, title_, text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

QString TUserDialogs::AskText(QWidget* parent, const QString& text) {
  // Surrounding whitespace is dropped, so an entry of spaces comes back empty, as a cancel does.
  return QInputDialog::getText(parent, title_, text).trimmed();
}

}  // namespace velkup
