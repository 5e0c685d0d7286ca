/*
 * Builds the main window and runs the console's operations from its buttons, keeping the controls
 * locked while a long one runs. Every button listed in exchanges_ reaches its handler only through
 * ClickRefused, so one guard decides whether a click may start an exchange. The constructor ends
 * in FormCreate, whose hard reset searches for the validator before the window is shown. Closing
 * works together with the poll loop: closeEvent holds the window open while the loop runs, and
 * BtnStartPollClick closes it once the loop reports End::Closing.
 */
#include "Mainunit.h"

#include <QCloseEvent>
#include <QStyle>
#include <QTimer>

#include "HelpWindow.h"
#include "ItemChoice.h"
#include "SessionLogMenu.h"
#include "StatisticsFill.h"
#include "WindowChoices.h"
#include "ui_Mainunit.h"

namespace velkor {

// QPlainTextEdit drops its oldest block once this count is passed, so the window shows at most 101
// lines while SessionRecord keeps them all.
constexpr int kLogLines = 101;

TMainForm::TMainForm(Setup setup, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TMainForm>()),
      ownDialogs_(setup.Dialogs ? nullptr : std::make_unique<QtConsoleDialogs>()),
      dialogs_(setup.Dialogs ? *setup.Dialogs : *ownDialogs_),
      OpenDlg(dialogs_, this) {
  ui->setupUi(this);
  ui->SpBtnHelp->setIcon(style()->standardIcon(QStyle::SP_DialogHelpButton));
  ui->SpBtnAbout->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
  setWindowIcon(QIcon(ProgramPicture(64)));
  ui->MemoMessage->setMaximumBlockCount(kLogLines);
  AddSessionLogMenu(*ui->MemoMessage, SessionRecord, dialogs_);
  // ProgBarMain exists only after setupUi, so the progress steps are made here and not earlier.
  progress_ = std::make_unique<TProgressBarSteps>(*ui->ProgBarMain);
  OpenDlg.Filter = QStringLiteral("HEX-Files(*.hex)|*.hex");
  // The opener is replaced before FormCreate, so a supplied opener already serves the first
  // search.
  if (setup.Opener) Console.Link.SetOpener(std::move(setup.Opener));
  // ConnectHandlers fills exchanges_, which SetControlsEnabled walks, before FormCreate starts the
  // first operation.
  ConnectHandlers();
  FormCreate();
  // The statistics window is created here, before the About box; both stay hidden until asked.
  StatisticForm = new TStatisticForm(this);
  DlgAbout = new TDlgAbout(this);
}

TMainForm::~TMainForm() = default;  // FormDestroy: the console releases the port

void TMainForm::ConnectHandlers() {
  connect(ui->SpBtnHelp, &QToolButton::clicked, this, &TMainForm::SpBtnHelpClick);
  connect(ui->SpBtnAbout, &QToolButton::clicked, this, &TMainForm::SpBtnAboutClick);
  // Every button but these three starts an exchange, and its click passes the guard first.
  connect(ui->BtnExit, &QPushButton::clicked, this, &TMainForm::BtnExitClick);
  connect(ui->BtnStopPoll, &QPushButton::clicked, this, &TMainForm::BtnStopPollClick);
  connect(ui->BtnViewStatistic, &QPushButton::clicked, this, &TMainForm::BtnViewStatisticClick);
  using F = TMainForm;
  // clang-format off
  exchanges_ = {
      {ui->BtnResetHard, &F::BtnResetHardClick},    {ui->BtnResetSoft, &F::BtnResetSoftClick},
      {ui->BtnGetStatus, &F::BtnGetStatusClick},    {ui->BtnStack, &F::BtnStackClick},
      {ui->BtnIdentification, &F::BtnIdentificationClick}, {ui->BtnHold, &F::BtnHoldClick},
      {ui->BtnGetDescription, &F::BtnGetDescriptionClick}, {ui->Button1, &F::Button1Click},
      {ui->BtnSetParamBarCode, &F::BtnSetParamBarCodeClick}, {ui->Button2, &F::Button2Click},
      {ui->BtnReqBarCode, &F::BtnReqBarCodeClick},  {ui->BtnReturn, &F::BtnReturnClick},
      {ui->BtnEnableBill, &F::BtnEnableBillClick},  {ui->BtnDisableBill, &F::BtnDisableBillClick},
      {ui->BtnSetSecurity, &F::BtnSetSecurityClick}, {ui->BtnReqStat, &F::BtnReqStatClick},
      {ui->BtnDownload, &F::BtnDownloadClick},      {ui->BtnPoll, &F::BtnPollClick},
      {ui->BtnStartPoll, &F::BtnStartPollClick},
  };
  // clang-format on
  for (const auto& [button, handler] : exchanges_) {
    // The init-captures copy the pointer and the member pointer, so the slot does not depend on
    // the vector entry that the loop is reading.
    connect(button, &QPushButton::clicked, this, [this, button = button, handler = handler] {
      if (!ClickRefused(button)) (this->*handler)();
    });
  }
}

// Hard reset always counts as a search. Soft reset counts as one only while the port is closed.
// Refusal gives a non-empty text exactly when the click is refused, and that text becomes the one
// log line.
bool TMainForm::ClickRefused(QPushButton* button) {
  const bool search =
      button == ui->BtnResetHard || (button == ui->BtnResetSoft && !Console.Link.IsOpen());
  const QString refusal = Console.Link.Refusal(search);
  if (!refusal.isEmpty()) AddMessage(refusal);
  return !refusal.isEmpty();
}

// Escrow box index 0 makes the poll loop return bills. Barcode length starts at item 6.
void TMainForm::FormCreate() {
  ui->CmbBoxPoll->setCurrentIndex(0);
  ui->CmbBoxRate->setCurrentIndex(0);
  // With LastStatus set to 0, the first answered Poll that reports any other status counts as
  // changed, so its status line is shown.
  Console.Link.RecordStatus(0);
  ui->CmbBoxLenghtBarCode->setCurrentIndex(6);
  Console.CloseRequested = 0;
  BtnResetHardClick();
}

void TMainForm::AddMessage(const QString& text) {
  ui->MemoMessage->appendPlainText(text);  // the oldest line goes beyond kLogLines
  SessionRecord.Add(text);
}

// The poll loop passes withStopPoll false so that Stop Poll stays clickable; Download passes true
// and locks it too.
void TMainForm::SetControlsEnabled(bool enabled, bool withStopPoll) {
  // The lock covers every button that starts an exchange, Exit, the bit edits and the rate box.
  for (const auto& exchange : exchanges_) exchange.first->setEnabled(enabled);
  ui->BtnExit->setEnabled(enabled);
  for (int group = 1; group <= 3; ++group) {
    for (QLineEdit* edit : BitEdits(group)) edit->setEnabled(enabled);
  }
  ui->CmbBoxRate->setEnabled(enabled);
  if (withStopPoll) ui->BtnStopPoll->setEnabled(enabled);
}

// The question is asked once. After a confirmation, CloseRequested is 1, so the queued close that
// follows the poll loop goes through without asking again. A refusal leaves CloseRequested at 0.
void TMainForm::closeEvent(QCloseEvent* event) {
  if (!Console.CloseRequested) {
    if (!dialogs_.ConfirmClose(this, kTextCloseQuery)) return event->ignore();
    Console.CloseRequested = 1;
  }
  // The poll loop runs inside this window: it sees CloseRequested at its next pass, returns,
  // and closes the window then.
  if (Console.PollActive) return event->ignore();
  event->accept();
}

void TMainForm::SpBtnHelpClick() {
  // Made on first use with this window as parent, then reused for every later click.
  if (!HelpWindow) HelpWindow = new THelpWindow(this);
  dialogs_.ShowWindow(*HelpWindow);
}

void TMainForm::BtnResetHardClick() {
  // The button stays disabled for the length of the search and is enabled again whatever the
  // result.
  ui->BtnResetHard->setEnabled(false);
  Console.BusReset();
  ui->BtnResetHard->setEnabled(true);
}

void TMainForm::BtnResetSoftClick() {
  ui->BtnResetSoft->setEnabled(false);
  Console.ResetSoft();
  ui->BtnResetSoft->setEnabled(true);
}

// Any group other than 1 or 2 gives the security edits.
std::array<QLineEdit*, 3> TMainForm::BitEdits(int group) const {
  if (group == 1) return {ui->EditEnBillByte1, ui->EditEnBillByte2, ui->EditEnBillByte3};
  if (group == 2) return {ui->EditEscBillByte1, ui->EditEscBillByte2, ui->EditEscBillByte3};
  return {ui->EditSecurityByte1, ui->EditSecurityByte2, ui->EditSecurityByte3};
}

std::array<QString, 3> TMainForm::BitTexts(int group) const {
  const std::array<QLineEdit*, 3> edits = BitEdits(group);
  return {edits[0]->text(), edits[1]->text(), edits[2]->text()};
}

bool TMainForm::ShowMessages() const {
  return ui->CheckBox1->isChecked();
}

// The qualified name reaches the free function that the member's own name hides. ItemIndex gives
// -1 for typed text that matches no item.
int TMainForm::BarcodeLength() const {
  return velkor::BarcodeLength(ItemIndex(*ui->CmbBoxLenghtBarCode));
}

uint32_t TMainForm::SearchBaud() const {
  return BaudForIndex(ItemIndex(*ui->CmbBoxRate));
}

// -1 is possible here when the typed text matches no item; the poll loop stacks the bill on every
// value except 0.
int TMainForm::EscrowChoice() const {
  return ItemIndex(*ui->CmbBoxPoll);
}

std::optional<QString> TMainForm::ChooseFile() {
  if (!OpenDlg.Execute()) return std::nullopt;
  return OpenDlg.FileName;
}

void TMainForm::BtnStartPollClick() {
  if (!Console.BeginPoll()) return;
  SetControlsEnabled(false, false);
  // RunPoll handles the window's events during its pauses, so Stop Poll and close requests arrive
  // while it runs.
  if (Console.RunPoll() == TPollCycle::End::Closing) {
    // The window is closing: leave without re-enabling the controls, then let it close.
    QTimer::singleShot(0, this, &QWidget::close);
    return;
  }
  SetControlsEnabled(true, false);
}

void TMainForm::BtnReqStatClick() {
  // The current state of View Statistic is kept so that ViewEnabled can decide it from the
  // outcome.
  const bool viewEnabled = ui->BtnViewStatistic->isEnabled();
  ui->BtnReqStat->setEnabled(false);
  ui->BtnViewStatistic->setEnabled(false);
  const StatisticsOutcome outcome = Console.RequestStatistics();
  if (outcome == StatisticsOutcome::Ok) {
    const std::span<const uint8_t> block = Console.StatisticsBlock();
    // The tree is refilled only after a good answer, so a failed request leaves the earlier
    // statistics in the window.
    FillStatisticsTree(*StatisticForm, block.data(), block.size());
  }
  ui->BtnReqStat->setEnabled(true);
  ui->BtnViewStatistic->setEnabled(TStatisticsRequest::ViewEnabled(outcome, viewEnabled));
}

void TMainForm::BtnDownloadClick() {
  // Download also locks Stop Poll, because no poll loop runs alongside it.
  SetControlsEnabled(false, true);
  Console.Download();
  SetControlsEnabled(true, true);
}

}  // namespace velkor
