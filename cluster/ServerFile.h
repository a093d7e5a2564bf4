#pragma once
// TBaseServerFile: the record a process leaves in the share directory, naming its owner and
// the UDP address at which the owner listens. TClientFile is a client's presence file (".clt"
// in ServerSettings().ClientDir()).
//
// Streamed layout (the whole file, no end marker): header "Brennik" version 2, OwnerName,
// OwnerIP (strings), OwnerPort, FileID (integers).

#include <QString>
#include <cstdint>

#include "encoding/L_BinStreamer.h"

namespace tovrin {

class TBaseServerFile : public TBinStreamableObject {
 public:
  // Owner: LocalUserName() as it is now, at IPAddress / PortNo; FileID := NextFileID().
  TBaseServerFile(const QString& IPAddress, int32_t PortNo);

  // False with no field changed for another header or a version other than 2; false when a
  // field fails after a valid header (the fields read so far keep the values read).
  bool ReadFromStream(TStream& AStream) override;
  void WriteToStream(TStream& AStream) override;

  QString OwnerName() const { return FOwnerName; }
  QString OwnerIP() const { return FOwnerIP; }
  int32_t OwnerPort() const { return FOwnerPort; }
  int32_t FileID() const { return FFileID; }

 private:
  QString FOwnerName;
  QString FOwnerIP;
  int32_t FOwnerPort;
  int32_t FFileID;
};

class TClientFile : public TBaseServerFile {
 public:
  using TBaseServerFile::TBaseServerFile;
};

// Presence files are tens of bytes; a larger file is not one and is never read.
inline constexpr int64_t kMaxPresenceFileSize = 64 * 1024;

// Reads the presence file FileName into AFile (ReadFromStream) from one read of the file into
// memory; no copy is made on disk. False, with AFile unchanged, when FileName is not a regular
// file of at most kMaxPresenceFileSize bytes (a symbolic link is never followed, a FIFO or device
// never opened) or cannot be read. Never throws for the file or its content.
bool ReadPresenceFile(const QString& FileName, TClientFile& AFile);

}  // namespace tovrin
