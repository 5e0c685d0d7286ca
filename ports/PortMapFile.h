// One port map file, ports.conf: a `COM<n> = TARGET` line per port (n from 1 to 8), `#` comments
// (a whole line, or behind a target after a blank) and blank lines. A malformed line, a key that is
// not COM1 to COM8, a target that is none of the accepted forms and a second line for the same
// port each cost one warning naming the file and the line, and are skipped; nothing here is ever
// fatal. Edits change only the lines of the port they name, so comments and every other line
// survive them.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace zelnet_ports {

// COM1 to COM8 can be named by a map.
inline constexpr int kMapPorts = 8;

struct MapWarning {
  QString file;
  int line = 0;  // from 1
  QString message;
  // "FILE:LINE: MESSAGE"
  QString Text() const;
};

class PortMapFile {
 public:
  PortMapFile() = default;
  // Reads `path`. A missing file is an empty map. A file that cannot be read, or that is no
  // regular file (a FIFO or a device is never opened for reading), is an empty map with one
  // warning (line 0) saying why; a file longer than the reader's limit is read up to it, with a
  // warning. Either way the map is not read whole (ReadWhole()).
  static PortMapFile Load(const QString& path);
  // The map of `contents`, as if read from `path`.
  static PortMapFile Parse(const QString& path, const QByteArray& contents);

  // Whether the whole file was read and is UTF-8 text, so that an edit written back keeps every
  // line of it. ReadProblem() says why not.
  bool ReadWhole() const { return readProblem_.isEmpty(); }
  QString ReadProblem() const { return readProblem_; }

  QString Path() const { return path_; }
  // The target that names COM<n>, empty when none does; `line` receives its line (from 1).
  QString Target(int n, int* line = nullptr) const;
  const std::vector<MapWarning>& Warnings() const { return warnings_; }

  // Whether a line `COM<n> = TARGET` reads back as `target`: no blank at either end of it, and no
  // '#' at its start or after a blank, where a comment would begin. False with the reason.
  static bool Holds(const QString& target, QString* why = nullptr);
  // Names COM<n> with `target` (one that Holds): the port's first line is rewritten in place (a
  // comment behind it stays), its other lines go; a port without a line gets one at the end.
  void Set(int n, const QString& target);
  // Removes every line of COM<n>; returns whether there was one.
  bool Unset(int n);

  QByteArray Contents() const;
  // Writes the file in one piece (the old one stays whole until the new one is complete), keeping
  // its permissions and creating its folder when missing. Refused for a map not read whole. False
  // with the reason in `error`.
  bool Save(QString* error = nullptr) const;

 private:
  struct Line {
    QString text;       // as in the file, without its line end
    bool crlf = false;  // the line ended in "\r\n"
    int port = 0;       // 1..8 when the line's key is COM<n>, else 0
    QString target;     // the line's target when it is a valid entry
    QString comment;    // " # ..." behind the target, kept on a rewrite
    bool effective = false;
  };
  void Reparse();
  static QString EntryText(int n, const QString& target, const QString& comment);

  QString path_;
  std::vector<Line> lines_;
  bool finalNewline_ = true;
  bool bom_ = false;  // the file began with a UTF-8 byte order mark, written back with it
  QString readProblem_;
  std::vector<MapWarning> warnings_;
};

// Holds the folder of a map locked for an edit, from reading the map to writing it back, so
// that edits at once (several zelnet-ports set) each keep the lines of the others. Every edit
// takes it; it is released when the object goes.
class MapEditLock {
 public:
  MapEditLock() = default;
  ~MapEditLock();
  MapEditLock(const MapEditLock&) = delete;
  MapEditLock& operator=(const MapEditLock&) = delete;

  // Locks the folder of the map at `path`, creating the folder when it is missing, waiting at
  // most `waitMs` for an edit under way. False with the reason otherwise.
  bool Lock(const QString& path, int waitMs, QString& error);

 private:
  int fd_ = -1;
};

}  // namespace zelnet_ports
