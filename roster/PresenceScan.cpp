#include "roster/PresenceScan.h"

#include <QStringList>

#include "support/L_DirReader.h"

namespace tovrin {

void ForEachPresenceFile(const QString& AFolder, const TOnPresenceFile& AOnFile,
                         const TPresenceReader& ARead) {
  TDirectoryReader reader;
  reader.SetDirectory(AFolder);
  const QStringList files = reader.FilesByExtension(QStringLiteral(".clt"));
  TClientFile clientFile(QString(), -1);
  // Anyone may drop entries into the shared folder: what does not read as a presence file is
  // skipped.
  for (const QString& fileName : files)
    if (ARead(fileName, clientFile)) AOnFile(clientFile);
}

std::vector<TPresence> ReadPresences(const QString& AFolder, const TPresenceReader& ARead) {
  std::vector<TPresence> presences;
  QString reading;  // the file the reader was given last: the one a file found was read from
  ForEachPresenceFile(
      AFolder,
      [&](const TClientFile& file) {
        presences.push_back(
            {{file.OwnerIP(), file.OwnerPort()}, file.OwnerName(), file.FileID(), reading});
      },
      [&](const QString& fileName, TClientFile& file) {
        reading = fileName;
        return ARead(fileName, file);
      });
  return presences;
}

void ForEachOwner(const QString& AFolder, const TOnOwner& AOnOwner, const TPresenceReader& ARead) {
  ForEachPresenceFile(
      AFolder, [&](const TClientFile& file) { AOnOwner(file.OwnerIP(), file.OwnerPort()); }, ARead);
}

}  // namespace tovrin
