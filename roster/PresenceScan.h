#pragma once
// The scan of a client folder: the owners its presence files name.

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "cluster/ClientAddress.h"
#include "cluster/ServerFile.h"

namespace tovrin {

// Reads one presence file into AFile; false when it does not read as one.
using TPresenceReader = std::function<bool(const QString& AFileName, TClientFile& AFile)>;
using TOnOwner = std::function<void(const QString& AIP, int32_t APort)>;

using TOnPresenceFile = std::function<void(const TClientFile& AFile)>;

// One presence file as read: the owner it names (the address as the file holds it), the
// owner's user name, the file's ID and its path.
struct TPresence {
  TClientAddress Owner;
  QString OwnerName;
  int32_t FileID = 0;
  QString FileName;
};

// Lists the ".clt" files of AFolder and calls AOnFile, in listing order, with every file that
// reads as a presence file. Files that cannot be read are skipped silently. ARead replaces how a
// file is read (a benchmark compares readers).
void ForEachPresenceFile(const QString& AFolder, const TOnPresenceFile& AOnFile,
                         const TPresenceReader& ARead = ReadPresenceFile);

// The presence files of AFolder that read as such, in listing order.
std::vector<TPresence> ReadPresences(const QString& AFolder,
                                     const TPresenceReader& ARead = ReadPresenceFile);

// ForEachPresenceFile, handing on the owner of every file: once per file, so two files naming
// one owner give two calls. The address is passed as the file holds it.
void ForEachOwner(const QString& AFolder, const TOnOwner& AOnOwner,
                  const TPresenceReader& ARead = ReadPresenceFile);

}  // namespace tovrin
