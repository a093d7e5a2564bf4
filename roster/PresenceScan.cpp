#include "roster/PresenceScan.h"

#include <QStringList>

#include "support/L_DirReader.h"

void ForEachOwner(const QString& AFolder, const TOnOwner& AOnOwner, const TPresenceReader& ARead) {
  TDirectoryReader reader;
  reader.SetDirectory(AFolder);
  const QStringList files = reader.FilesByExtension(QStringLiteral(".clt"));
  TClientFile clientFile(QString(), -1);
  for (const QString& fileName : files) {
    // Anyone may drop entries into the shared folder: what does not read as a presence file is
    // skipped.
    if (ARead(fileName, clientFile)) AOnOwner(clientFile.OwnerIP(), clientFile.OwnerPort());
  }
}
