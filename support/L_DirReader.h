#pragma once
// TDirectoryReader: one snapshot of the entries of a single directory, and queries on it.
//
// Hidden entries (names that begin with ".") are left out, files and directories alike. The
// entries keep the order in which the system enumerates them. A directory that is missing or
// cannot be read gives empty lists; nothing is raised. Queries never touch the file system, and
// every list they return is a new copy.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace tovrin {

struct TDirFileEntry {
  QString Path;       // directory + name
  uint32_t Size = 0;  // low 32 bits of the byte count
  bool operator==(const TDirFileEntry&) const = default;
};

class TDirectoryReader {
 public:
  TDirectoryReader() = default;

  // Takes `ADir` with a trailing delimiter added (an empty one becomes "/") and refreshes.
  void SetDirectory(const QString& ADir);
  // Re-reads the directory.
  void Refresh();

  // The directory, with its trailing delimiter; empty before SetDirectory.
  const QString& Directory() const { return FDir; }
  // Every file with its size.
  std::vector<TDirFileEntry> Files() const;
  // Files whose extension (from the last dot of the name, dot included) equals `AExt`, ASCII
  // case ignored. An empty `AExt` selects the files without an extension.
  QStringList FilesByExtension(const QString& AExt) const;
  // Files whose name begins with `AStr` (ASCII case ignored) and, unless `AExt` is empty, whose
  // extension is `AExt`.
  QStringList FilesStartingWith(const QString& AStr, const QString& AExt = QString()) const;
  // Every subdirectory, with a trailing delimiter.
  QStringList SubDirectories() const;

 private:
  std::vector<TDirFileEntry> FFiles;
  QStringList FDirectories;
  QString FDir;
};

}  // namespace tovrin
