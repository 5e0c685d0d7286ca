/*
 * Reads, edits and writes a port map of "COM<n> = TARGET # comment" lines, keeping the file's own
 * layout. Load reads a bounded prefix of a regular file. Parse splits the bytes into Line records
 * that keep each line's text and line end, the byte order mark and whether the file ended in a
 * line end. Reparse then classifies each line, marks the first valid entry for each port effective
 * and gathers warnings. Set and Unset edit the lines and reparse them, and Save writes Contents()
 * through QSaveFile. MapEditLock holds an exclusive flock on the map's folder during an edit.
 */
#include "PortMapFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QThread>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "Target.h"

namespace zelnet_ports {

namespace {

// A map larger than this is not a port map; only its beginning is read, and it is never edited.
constexpr qint64 kMaxMapBytes = 64 * 1024;

// Splits "TARGET # comment" into the target and the comment: a '#' starts a comment at the
// beginning of the value or after a blank.
void SplitComment(const QString& value, QString& target, QString& comment) {
  // Example: for " /dev/x#1 # note", the '#' in "x#1" follows a letter and stays in the target, so
  // the target is "/dev/x#1" and the comment is "# note".
  qsizetype hash = -1;
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] == QLatin1Char('#') && (i == 0 || value[i - 1].isSpace())) {
      hash = i;
      break;
    }
  }
  if (hash < 0) {
    target = value.trimmed();
    comment.clear();
    return;
  }
  target = value.left(hash).trimmed();
  // The comment keeps its '#', so EntryText can write it back unchanged.
  comment = value.mid(hash).trimmed();
}

}  // namespace

QString MapWarning::Text() const {
  return QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(message);
}

PortMapFile PortMapFile::Load(const QString& path) {
  PortMapFile map;
  map.path_ = path;
  const QByteArray name = QFile::encodeName(path);
  // Opened without waiting for a writer (a FIFO) or a carrier (a terminal), then checked.
  const int fd = open(name.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // A missing map is an empty map with no warning.
    if (error == ENOENT) return map;
    map.readProblem_ =
        QStringLiteral("cannot read: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
    map.Reparse();
    return map;
  }
  struct stat st {};
  // fstat checks the object that was opened, which is the one read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    map.readProblem_ = QStringLiteral("not a regular file, not read");
    map.Reparse();
    return map;
  }
  QByteArray bytes;
  char chunk[4096];
  // Reading goes on while the size is at most the limit, so one byte past it is enough to show the
  // file is longer. Example: a file of exactly 65536 bytes reads 0 on the next call and is whole;
  // one of 65537 bytes is too long.
  while (bytes.size() <= kMaxMapBytes) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      map.readProblem_ =
          QStringLiteral("cannot read: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
      break;
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<qsizetype>(n));
  }
  close(fd);
  if (!map.readProblem_.isEmpty()) {
    map.Reparse();
    return map;
  }
  const bool tooLong = bytes.size() > kMaxMapBytes;
  if (tooLong) bytes.truncate(kMaxMapBytes);
  // Parse returns a new map, so the length problem is set after it and then reparsed into a
  // warning.
  map = Parse(path, bytes);
  if (tooLong) {
    map.readProblem_ =
        QStringLiteral("longer than %1 bytes, the rest is not read").arg(kMaxMapBytes);
    map.Reparse();
  }
  return map;
}

PortMapFile PortMapFile::Parse(const QString& path, const QByteArray& contents) {
  PortMapFile map;
  map.path_ = path;
  // A byte order mark (an editor's) is no part of the first line, and stays on a rewrite.
  static const QByteArray bom("\xEF\xBB\xBF");
  // The mark is remembered so that Contents writes it back.
  map.bom_ = contents.startsWith(bom);
  // Stateless: a character cut off at the end of the file is an error, not kept for later.
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(map.bom_ ? contents.mid(bom.size()) : contents);
  if (decoder.hasError()) map.readProblem_ = QStringLiteral("not UTF-8 text");
  QStringList lines = text.split(QLatin1Char('\n'));
  // Example: "a\nb\n" splits to a, b and an empty item, which is removed. "a\nb" keeps two lines
  // and gives false. Empty text gives no lines and true.
  map.finalNewline_ = text.isEmpty() || text.endsWith(QLatin1Char('\n'));
  if (map.finalNewline_) lines.removeLast();
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QString& raw = lines[i];
    // A last line without its line end keeps a '\r' it ends in as text.
    const bool ended = i + 1 < lines.size() || map.finalNewline_;
    // The '\r' is recorded for each line, so Contents restores the same line end.
    const bool crlf = ended && raw.endsWith(QLatin1Char('\r'));
    if (crlf) raw.chop(1);
    // The line has port 0 and is not effective until Reparse classifies it.
    map.lines_.push_back({raw, crlf, 0, {}, {}, false});
  }
  map.Reparse();
  return map;
}

// Classifies every line again and collects the warnings.
void PortMapFile::Reparse() {
  static const QRegularExpression comKey(QStringLiteral("^COM([0-9]+)$"),
                                         QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression anyKey(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.-]*$"));
  warnings_.clear();
  if (!readProblem_.isEmpty()) warnings_.push_back({path_, 0, readProblem_});
  // This is indexed by port number and holds the line number of the port's first effective entry;
  // 0 means none yet.
  int firstLine[kMapPorts + 1] = {};
  for (size_t i = 0; i < lines_.size(); ++i) {
    Line& line = lines_[i];
    const int number = static_cast<int>(i) + 1;
    // Every field is reset, so a reparse after an edit starts from the text alone.
    line.port = 0;
    line.target.clear();
    line.comment.clear();
    line.effective = false;
    QString trimmed = line.text.trimmed();
    // A byte order mark inside the file (files joined with cat) is no part of its line either:
    // read so, a line reads the same whether an edit leaves it first in the file or not.
    if (trimmed.startsWith(QChar(0xFEFF))) trimmed = trimmed.mid(1).trimmed();
    // Blank and comment lines keep port 0, so Set and Unset never touch them.
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) continue;
    const auto warn = [&](const QString& message) {
      warnings_.push_back({path_, number, message + QStringLiteral(", line skipped")});
    };
    const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
    if (equals < 0) {
      warn(QStringLiteral("not COM<n> = TARGET"));
      continue;
    }
    const QString key = trimmed.left(equals).trimmed();
    if (!anyKey.match(key).hasMatch()) {
      warn(QStringLiteral("not COM<n> = TARGET"));
      continue;
    }
    const QRegularExpressionMatch com = comKey.match(key);
    // At most three digits are taken, so toInt cannot overflow: "COM0001" gives 0 and an
    // unknown-key warning.
    const int n = com.hasMatch() && com.captured(1).size() <= 3 ? com.captured(1).toInt() : 0;
    if (n < 1 || n > kMapPorts) {
      warn(QStringLiteral("unknown key \"%1\" (the keys are COM1 to COM%2)")
               .arg(key)
               .arg(kMapPorts));
      continue;
    }
    // From here on the line keeps port n even when a later check skips it, so Set rewrites and
    // Unset removes such a line too.
    line.port = n;
    QString target;
    SplitComment(trimmed.mid(equals + 1), target, line.comment);
    if (target.isEmpty()) {
      warn(QStringLiteral("COM%1 has no target").arg(n));
      continue;
    }
    QString why;
    if (!ParseTarget(target, &why)) {
      warn(QStringLiteral("COM%1: bad target \"%2\": %3").arg(n).arg(target, why));
      continue;
    }
    // A repeated entry keeps port n but is not effective: Target returns the first one.
    if (firstLine[n]) {
      warn(QStringLiteral("COM%1 is named again (first on line %2)").arg(n).arg(firstLine[n]));
      continue;
    }
    firstLine[n] = number;
    line.target = target;
    line.effective = true;
  }
}

QString PortMapFile::Target(int n, int* line) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].effective && lines_[i].port == n) {
      // Line numbers count from 1; 0 means not found.
      if (line) *line = static_cast<int>(i) + 1;
      return lines_[i].target;
    }
  }
  if (line) *line = 0;
  return {};
}

QString PortMapFile::EntryText(int n, const QString& target, const QString& comment) {
  QString text = QStringLiteral("COM%1 = %2").arg(n).arg(target);
  if (!comment.isEmpty()) text += QStringLiteral("  ") + comment;
  return text;
}

bool PortMapFile::Holds(const QString& target, QString* why) {
  QString value, comment;
  SplitComment(target, value, comment);
  // Example: " x" fails because of the blank, and "a #b" fails because of the comment.
  if (value == target && comment.isEmpty()) return true;
  if (why) {
    *why = comment.isEmpty() ? QStringLiteral("a port map keeps no blank at either end of a target")
                             : QStringLiteral("a '#' after a blank starts a comment in a port map");
  }
  return false;
}

void PortMapFile::Set(int n, const QString& target) {
  bool placed = false;
  // The first line for port n is rewritten in place and keeps its comment. Every later line for n,
  // repeated or skipped, is erased.
  for (auto it = lines_.begin(); it != lines_.end();) {
    if (it->port != n) {
      ++it;
      continue;
    }
    if (placed) {
      it = lines_.erase(it);
      continue;
    }
    it->text = EntryText(n, target, it->comment);
    placed = true;
    ++it;
  }
  if (!placed) {
    // A new line takes the last line's line end, so a CRLF file stays CRLF.
    const bool crlf = !lines_.empty() && lines_.back().crlf;
    lines_.push_back({EntryText(n, target, {}), crlf, 0, {}, {}, false});
  }
  // After any edit the file ends with a line end.
  finalNewline_ = true;
  Reparse();
}

bool PortMapFile::Unset(int n) {
  const size_t before = lines_.size();
  // This removes every line for n, including skipped ones, and returns true when any was removed.
  std::erase_if(lines_, [n](const Line& line) { return line.port == n; });
  Reparse();
  return lines_.size() != before;
}

QByteArray PortMapFile::Contents() const {
  QByteArray out = bom_ ? QByteArray("\xEF\xBB\xBF") : QByteArray();
  for (const Line& line : lines_) {
    out += line.text.toUtf8();
    out += line.crlf ? "\r\n" : "\n";
  }
  // Example: one CRLF line "a" with no final line end becomes "a\r\n" and is chopped by 2 to "a".
  if (!finalNewline_ && !lines_.empty()) out.chop(lines_.back().crlf ? 2 : 1);
  return out;
}

bool PortMapFile::Save(QString* error) const {
  const auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (!ReadWhole())
    return fail(
        QStringLiteral("it was not read whole (%1), so it is left as it is").arg(readProblem_));
  const QString folder = QFileInfo(path_).absolutePath();
  if (!QDir().mkpath(folder))
    return fail(QStringLiteral("cannot create the folder %1").arg(folder));
  // QSaveFile writes a temporary file and renames it on commit, so the map is either the old one
  // or the new one in full.
  QSaveFile file(path_);
  if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
  const QByteArray contents = Contents();
  if (file.write(contents) != contents.size()) return fail(file.errorString());
  if (!file.commit()) return fail(file.errorString());
  return true;
}

MapEditLock::~MapEditLock() {
  // Closing the descriptor releases the flock.
  if (fd_ >= 0) close(fd_);  // the lock goes with the descriptor
}

bool MapEditLock::Lock(const QString& path, int waitMs, QString& error) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) {
    error = QStringLiteral("cannot create the folder %1").arg(folder);
    return false;
  }
  // The folder is locked rather than the map: Save replaces the map file by a rename, and the
  // folder stays the same object.
  fd_ = open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    error = QStringLiteral("cannot open the folder %1: %2")
                .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  // Another edit takes a few milliseconds; one that holds the folder longer is waited for
  // within the bound, a short nap at a time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // A non-blocking attempt is repeated every 10 ms until the deadline. A waitMs of 0 tries once,
  // and 2000 is reported as "2 s".
  while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error = QStringLiteral("cannot lock the folder %1: %2")
                  .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      error = QStringLiteral("another edit of the map has held %1 for %2 s")
                  .arg(folder)
                  .arg(waitMs / 1000.0);
      return false;
    }
    QThread::msleep(10);
  }
  return true;
}

}  // namespace zelnet_ports
