/*
 * Builds the statistics dialog and keeps its preset tree in order. The constructor sets the font
 * and window flags, then makes one top-level node per entry of groups_, captioned from
 * kStatGroupCaptions, with one child per counter caption from kStatCounterCaptions. groups_ keeps
 * those top-level pointers, and GroupNode and CounterNode look nodes up through them.
 * RemoveFilledNodes undoes a fill: it deletes every top-level item that is not a group and every
 * child under each counter node, so only the preset nodes remain.
 */
#include "Statformunit.h"

#include <QTreeWidget>
#include <algorithm>

#include "StatDecode.h"
#include "ui_Statformunit.h"

namespace velkor {

TStatisticForm::TStatisticForm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TStatisticForm>()) {
  ui->setupUi(this);
  // The window's font: "MS Sans Serif" 14 pixels high (a form's height of -14).
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(14);
  setFont(font);
  // A close box only: no minimise, maximise or help button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // The preset nodes: the three groups and their counters.
  const auto item = [](std::string_view caption) {
    return new QTreeWidgetItem(
        QStringList{QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size()))});
  };
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    groups_[g] = item(kStatGroupCaptions[g]);
    for (const std::string_view caption : kStatCounterCaptions[g])
      groups_[g]->addChild(item(caption));
    ui->TreeView1->addTopLevelItem(groups_[g]);
  }
}

TStatisticForm::~TStatisticForm() = default;

QTreeWidget* TStatisticForm::TreeView1() const {
  return ui->TreeView1;
}

QTreeWidgetItem* TStatisticForm::GroupNode(std::size_t group) const {
  return group < groups_.size() ? groups_[group] : nullptr;
}

QTreeWidgetItem* TStatisticForm::CounterNode(std::size_t group, std::size_t counter) const {
  QTreeWidgetItem* node = GroupNode(group);
  // An out-of-range group gives null here, and QTreeWidgetItem::child gives null for an
  // out-of-range counter index.
  return node ? node->child(static_cast<int>(counter)) : nullptr;
}

void TStatisticForm::RemoveFilledNodes() {
  QTreeWidget* tree = ui->TreeView1;
  // Walks from the last item down, so taking item i never shifts the items still to be checked.
  for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) {
    if (std::find(groups_.begin(), groups_.end(), tree->topLevelItem(i)) == groups_.end()) {
      delete tree->takeTopLevelItem(i);
    }
  }
  for (QTreeWidgetItem* group : groups_) {
    // takeChildren detaches the nodes and qDeleteAll frees them; the counter node itself stays in
    // place.
    for (int c = 0; c < group->childCount(); ++c) qDeleteAll(group->child(c)->takeChildren());
  }
}

}  // namespace velkor
