#pragma once
// The scan of a client folder: which owners of presence files the roster does not list yet.

#include <QString>
#include <cstdint>
#include <functional>

#include "cluster/ClientList.h"
#include "cluster/ServerFile.h"

// Reads one presence file into AFile; false when it does not read as one.
using TPresenceReader = std::function<bool(const QString& AFileName, TClientFile& AFile)>;
using TOnUnlistedOwner = std::function<void(const QString& AIP, int32_t APort)>;

using TOnPresenceFile = std::function<void(const TClientFile& AFile)>;

// Lists the ".clt" files of AFolder and calls AOnFile, in listing order, with every file that
// reads as a presence file. Files that cannot be read are skipped silently.
void ForEachPresenceFile(const QString& AFolder, const TOnPresenceFile& AOnFile,
                         const TPresenceReader& ARead = ReadPresenceFile);

// Lists the ".clt" files of AFolder and calls AOnOwner, in
// listing order, with the owner of every file that reads as a presence file and is not in
// AClients: once per file, so two files naming one owner give two calls. Files that cannot be
// read are skipped silently. ARead replaces how a file is read (a benchmark compares readers).
void ForEachUnlistedOwner(const QString& AFolder, const TClientList& AClients,
                          const TOnUnlistedOwner& AOnOwner,
                          const TPresenceReader& ARead = ReadPresenceFile);
