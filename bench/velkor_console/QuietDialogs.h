// The main window's boxes and dialogs for a benchmark: every box answered at once (an error box
// printed), no file chosen.
#pragma once

#include <cstdio>

#include "ConsoleDialogs.h"

class QuietDialogs final : public velkor::ConsoleDialogs {
 public:
  void ErrorBox(QWidget*, const QString& text) override {
    std::printf("  (box: %s)\n", qPrintable(text));
  }
  void Message(QWidget*, const QString&) override {}
  bool ConfirmClose(QWidget*, const QString&) override { return true; }
  void ShowModal(QDialog&) override {}
  void ShowWindow(QWidget&) override {}
  QString OpenFile(QWidget*, const QString&) override { return {}; }
};
