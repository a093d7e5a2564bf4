#pragma once
// The scan of a client folder: the owners its presence files name.

#include <QString>
#include <cstdint>
#include <functional>

#include "cluster/ServerFile.h"

namespace tovrin {

// Reads one presence file into AFile; false when it does not read as one.
using TPresenceReader = std::function<bool(const QString& AFileName, TClientFile& AFile)>;
using TOnOwner = std::function<void(const QString& AIP, int32_t APort)>;

using TOnPresenceFile = std::function<void(const TClientFile& AFile)>;

// Lists the ".clt" files of AFolder and calls AOnFile, in listing order, with every file that
// reads as a presence file. Files that cannot be read are skipped silently. ARead replaces how a
// file is read (a benchmark compares readers).
void ForEachPresenceFile(const QString& AFolder, const TOnPresenceFile& AOnFile,
                         const TPresenceReader& ARead = ReadPresenceFile);

// ForEachPresenceFile, handing on the owner of every file: once per file, so two files naming
// one owner give two calls. The address is passed as the file holds it.
void ForEachOwner(const QString& AFolder, const TOnOwner& AOnOwner,
                  const TPresenceReader& ARead = ReadPresenceFile);

}  // namespace tovrin
