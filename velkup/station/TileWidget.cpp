/*
 * Draws one port's tile from a TTile: a header with the Use check box and the port name, then
 * device, state, unit, progress, elapsed time, reason and notes. The background colour comes from
 * the tile's state through TileColour. Show redraws everything, while ShowTime redraws only the
 * time line for the window's timer. A click anywhere on the tile toggles Use while it is enabled.
 */
#include "TileWidget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QVBoxLayout>

namespace velkup {

namespace {

QLabel* Label(QWidget* parent, int pointSize, bool bold, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  QFont f = label->font();
  f.setPointSize(pointSize);
  f.setBold(bold);
  label->setFont(f);
  label->setWordWrap(true);
  return label;
}

QString TimeText(double seconds) {
  // A negative time gives an empty text, which ShowTime hides.
  if (seconds < 0) return {};
  const auto s = static_cast<qint64>(seconds);
  // The seconds are truncated, then given as minutes and two-digit seconds. For example, 125.7
  // becomes "2:05".
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

const char* TileBackground(TTileColour colour) {
  switch (colour) {
    case TTileColour::Grey:
      return "#d0d0d0";
    case TTileColour::Blue:
      return "#7fb2f0";
    case TTileColour::Green:
      return "#6fcf6f";
    case TTileColour::Red:
      return "#f06060";
    case TTileColour::Amber:
      return "#f5c04a";
  }
  // Reached only for a value outside the enum's cases; it falls back to grey.
  return "#d0d0d0";
}

TTileWidget::TTileWidget(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  setMinimumSize(220, 170);
  auto* box = new QVBoxLayout(this);
  // The port's name stays black and large; the check box beside it greys out while it is locked.
  use_ = new QCheckBox(this);
  use_->setObjectName(QStringLiteral("use"));
  port_ = Label(this, 20, true, "port");
  // The port name stays on one line, unlike the other labels.
  port_->setWordWrap(false);
  auto* head = new QHBoxLayout;
  head->addWidget(use_);
  head->addWidget(port_, 1);
  device_ = Label(this, 10, false, "device");
  state_ = Label(this, 26, true, "state");
  unit_ = Label(this, 16, false, "unit");
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("progress"));
  // The bar takes the tile's percent directly, from 0 to 100.
  progress_->setRange(0, 100);
  progress_->setMinimumHeight(28);
  QFont pf = progress_->font();
  pf.setPointSize(13);
  progress_->setFont(pf);
  time_ = Label(this, 16, false, "time");
  reason_ = Label(this, 16, true, "reason");
  note_ = Label(this, 13, false, "note");
  box->addLayout(head);
  box->addWidget(device_);
  box->addWidget(state_);
  box->addWidget(unit_);
  box->addWidget(progress_);
  box->addWidget(time_);
  box->addWidget(reason_);
  box->addWidget(note_);
  box->addStretch();
}

void TTileWidget::Show(const TTile& t) {
  port_->setText(t.port);
  use_->setAccessibleName(t.port + QStringLiteral(": use this port"));
  device_->setText(t.device.isEmpty() ? QStringLiteral("no device") : t.device);
  state_->setText(TileStateText(t.state));
  QString unit = t.serial;
  if (!t.part.isEmpty()) unit += QStringLiteral("  ") + t.part;
  if (!t.after.isEmpty()) unit += QStringLiteral("\nafter: ") + t.after;
  unit_->setText(unit);
  // A unit with no serial, part or predecessor hides its line.
  unit_->setVisible(!unit.isEmpty());
  // A negative percent hides the bar even while the unit is updating.
  const bool updating = t.state == TTileState::Updating && t.percent >= 0;
  progress_->setVisible(updating);
  if (updating) {
    progress_->setValue(t.percent);
    // %p is replaced by the percent; at 42 the bar reads the image text followed by "42 %".
    progress_->setFormat(t.image + QStringLiteral(" %p %"));
  }
  // What the operator must read, on the tile itself: why it failed; for a unit done or already
  // done, what the line's records say of it.
  reason_->setText(t.state == TTileState::Failed || t.state == TTileState::Done ||
                           t.state == TTileState::AlreadyDone
                       ? t.reason
                       : QString());
  reason_->setVisible(!reason_->text().isEmpty());
  QStringList note;
  if (t.finishing) note << FinishingText();
  if (t.unitToTakeAway) note << QStringLiteral("take the unit away");
  // Noted only when the state itself does not already say the adapter is missing, so it is not
  // shown twice.
  if (t.adapterMissing && t.state != TTileState::AdapterMissing)
    note << TileStateText(TTileState::AdapterMissing);
  note_->setText(note.join(QLatin1Char('\n')));
  note_->setVisible(!note.isEmpty());
  ShowTime(t);
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(QLatin1String(TileBackground(TileColour(t.state)))));
  setPalette(p);
  // Screen readers get the tile's whole summary from AccessibleText.
  setAccessibleName(t.AccessibleText());
}

void TTileWidget::mouseReleaseEvent(QMouseEvent* event) {
  // Left clicks on a locked tile do nothing; the base handler still sees every release.
  if (event->button() == Qt::LeftButton && use_->isEnabled()) use_->toggle();
  QFrame::mouseReleaseEvent(event);
}

void TTileWidget::ShowTime(const TTile& t) {
  // Also called each second by the window's timer, so only the time line changes.
  time_->setText(TimeText(t.Seconds()));
  time_->setVisible(!time_->text().isEmpty());
}

}  // namespace velkup
