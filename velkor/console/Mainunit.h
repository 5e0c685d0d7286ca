// TMainForm: Velkor's main window. Its controls (ui->BtnResetHard, ...) carry the names of the
// window's design, as their object names too; its handlers lock and unlock the controls around
// the console's operations (TConsole: the search, the commands, the poll loop, the statistics
// request, the download), which read the window's choices and write into its message log through
// ConsoleHost. What the window holds (the console with its port, its child windows, the session
// record) is its own; others see its controls, its log and its boxes. Modal boxes, dialogs and
// secondary windows go through ConsoleDialogs so that tests answer them without blocking.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "About.h"
#include "Console.h"
#include "ConsoleDialogs.h"
#include "ProgressBarSteps.h"
#include "SessionLog.h"
#include "Statformunit.h"

class QCloseEvent;
class QLineEdit;
class QPushButton;

namespace Ui {
class TMainForm;
}

namespace velkor {

class THelpWindow;

// Texts of the window's own boxes.
inline const QString kTextCloseQuery = QStringLiteral("Close the programm?");

// What a test (or another front end) may replace in the main window; the defaults are the real
// boxes and dialogs and the real serial ports.
struct TMainFormSetup {
  ConsoleDialogs* Dialogs = nullptr;
  TComPort::LineOpener Opener;
};

class TMainForm : public QWidget, private ConsoleHost {
  Q_OBJECT

 public:
  using Setup = TMainFormSetup;

  // Builds the window and runs FormCreate, which ends with the search for the validator (Bus
  // Reset) before the constructor returns, so its box, if any, comes before the window is shown.
  explicit TMainForm(Setup setup = {}, QWidget* parent = nullptr);
  ~TMainForm() override;

  // One line into the message log, which keeps at most 101 lines.
  void AddMessage(const QString& text) override;
  // Enables or disables the command controls; BtnStopPoll only when withStopPoll is true.
  void SetControlsEnabled(bool enabled, bool withStopPoll);

 public slots:
  void FormCreate();
  void BtnExitClick() { close(); }
  void SpBtnHelpClick();
  void SpBtnAboutClick() { dialogs_.ShowModal(*DlgAbout); }
  void BtnResetHardClick();
  void BtnResetSoftClick();
  void BtnGetStatusClick() { Console.GetStatus(); }
  void BtnSetSecurityClick() { Console.SetSecurity(); }
  void BtnEnableBillClick() { Console.EnableBills(); }
  void BtnDisableBillClick() { Console.DisableBills(); }
  void BtnStackClick() { Console.Stack(); }
  void BtnReturnClick() { Console.Return(); }
  void BtnIdentificationClick() { Console.Identification(); }
  void BtnHoldClick() { Console.Hold(); }
  void BtnSetParamBarCodeClick() { Console.SetupBarcode(); }
  void BtnReqBarCodeClick() { Console.ExtractBarcode(); }
  void BtnGetDescriptionClick() { Console.GetBillTable(); }
  void BtnPollClick() { Console.Poll(); }
  void BtnStartPollClick();
  void BtnStopPollClick() { Console.PollActive = 0; }
  void Button2Click() { Console.Link.SendAck(); }
  void BtnReqStatClick();
  void BtnViewStatisticClick() { dialogs_.ShowModal(*StatisticForm); }
  void BtnDownloadClick();
  void Button1Click() { Console.Crc32(); }
  // The handler of TimerComPort: a waiting answer read ends as its time-out would.
  void TimerComPortTimer() { Console.Link.TimerComPortTimer(); }

 protected:
  // FormCloseQuery: asks "Close the programm?"; a confirmed close while the poll loop runs ends
  // the loop first and closes the window when it has returned.
  void closeEvent(QCloseEvent* event) override;

 private:
  std::unique_ptr<Ui::TMainForm> ui;
  std::unique_ptr<ConsoleDialogs> ownDialogs_;
  ConsoleDialogs& dialogs_;
  SessionLog SessionRecord;  // every log line, time-stamped, in this run's file
  TConsole Console{*this};
  std::unique_ptr<TProgressBarSteps> progress_;  // over ProgBarMain
  TOpenDialog OpenDlg;  // the firmware file dialog, filter "HEX-Files(*.hex)|*.hex"
  TStatisticForm* StatisticForm = nullptr;
  TDlgAbout* DlgAbout = nullptr;
  THelpWindow* HelpWindow = nullptr;  // created on first use

  void ConnectHandlers();
  // The buttons that start an exchange, with their handlers: their clicks pass ClickRefused, and
  // the control lock covers them.
  std::vector<std::pair<QPushButton*, void (TMainForm::*)()>> exchanges_;
  // The one guard of every click that would start an exchange: while one waits for its answer
  // (or, for a search, while a search runs) the click is refused with one line.
  bool ClickRefused(QPushButton* button);
  // The edits of bit-mask group 1 (enable), 2 (escrow) or 3 (security).
  std::array<QLineEdit*, 3> BitEdits(int group) const;

  // ConsoleHost: the window's log, boxes and choices.
  bool ShowMessages() const override;
  void ErrorBox(const QString& text) override { dialogs_.ErrorBox(this, text); }
  void Message(const QString& text) override { dialogs_.Message(this, text); }
  std::optional<QString> ChooseFile() override;
  std::array<QString, 3> BitTexts(int group) const override;
  int EscrowChoice() const override;
  int BarcodeLength() const override;
  uint32_t SearchBaud() const override;
  TProgressSteps& Progress() override { return *progress_; }
  void RecordPortAttempt(const QString& line) override { SessionRecord.RecordPortAttempt(line); }
  void NoteOpenProblem(const QString& text) override { SessionRecord.NoteOpenProblem(text); }
};

}  // namespace velkor
