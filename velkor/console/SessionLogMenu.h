// The log area's context menu: the usual entries, then "Save Log As..." (the whole session log
// to a file the operator picks) and "Open Log Folder". Both are disabled when the log is off.
#pragma once

class QPlainTextEdit;

namespace velkor {

class ConsoleDialogs;
class SessionLog;

void AddSessionLogMenu(QPlainTextEdit& memo, SessionLog& log, ConsoleDialogs& dialogs);

}  // namespace velkor
