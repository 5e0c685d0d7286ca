/*
 * Adds "Save Log As..." and "Open Log Folder" to the context menu of the message log. Both actions
 * belong to the log area and are enabled only if the session log is open when this is called. The
 * context menu is rebuilt on each request from Qt's standard menu plus every action of the log
 * area, and it is deleted when it closes.
 */
#include "SessionLogMenu.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QPlainTextEdit>

#include "ConsoleDialogs.h"
#include "SessionLog.h"

namespace velkor {

void AddSessionLogMenu(QPlainTextEdit& memo, SessionLog& log, ConsoleDialogs& dialogs) {
  auto* save = new QAction(QStringLiteral("Save Log As..."), &memo);
  auto* open = new QAction(QStringLiteral("Open Log Folder"), &memo);
  save->setEnabled(log.IsOpen());
  open->setEnabled(log.IsOpen());
  memo.addAction(save);
  memo.addAction(open);

  QObject::connect(save, &QAction::triggered, &memo, [&memo, &log, &dialogs] {
    const QString path = dialogs.SaveFile(memo.window(), QStringLiteral("Log-Files(*.log)|*.log"),
                                          QFileInfo(log.FilePath()).fileName());
    // An empty path means the dialog was cancelled, so nothing is copied.
    if (path.isEmpty()) return;
    QString error;
    if (!log.SaveAs(path, &error)) {
      dialogs.ErrorBox(memo.window(),
                       QStringLiteral("The log is not saved to %1: %2").arg(path, error));
    }
  });
  QObject::connect(open, &QAction::triggered, &memo,
                   [&log, &dialogs] { dialogs.OpenFolder(log.Folder()); });

  // The custom policy replaces Qt's own menu, so each request builds the standard entries plus the
  // two actions.
  memo.setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(&memo, &QWidget::customContextMenuRequested, &memo, [&memo](const QPoint& at) {
    QMenu* menu = memo.createStandardContextMenu();
    menu->setParent(&memo, menu->windowFlags());  // owned by the log area, deleted when closed
    menu->setObjectName(QStringLiteral("LogContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    // memo.actions() holds the two actions added above, in the order they were added.
    menu->addActions(memo.actions());
    // The request's position is in viewport coordinates, so it is mapped from the viewport, not
    // from the log area.
    menu->popup(memo.viewport()->mapToGlobal(at));
  });
}

}  // namespace velkor
