#include "cluster/ServerFile.h"

#include "cluster/ServerIdentity.h"
#include "platform/MemoryStream.h"
#include "support/L_FileUtils.h"

namespace tovrin {

namespace {

const QString kHeaderID = QStringLiteral("Brennik");
constexpr int32_t kVersion = 2;

}  // namespace

TBaseServerFile::TBaseServerFile(const QString& IPAddress, int32_t PortNo)
    : FOwnerName(LocalUserName()), FOwnerIP(IPAddress), FOwnerPort(PortNo), FFileID(NextFileID()) {}

bool TBaseServerFile::ReadFromStream(TStream& AStream) {
  TBinStreamableObject::ReadFromStream(AStream);
  TBinaryStreamer& s = Streamer();
  int32_t version = 0;
  if (!s.ReadHeader(kHeaderID, version) || version != kVersion) return false;
  // The layout carries no field names, so these reads must keep the order and types of the writes
  // in WriteToStream.
  FOwnerName = s.StreamString();
  FOwnerIP = s.StreamString();
  FOwnerPort = s.StreamInteger();
  FFileID = s.StreamInteger();
  return !s.ErrorEncountered();
}

void TBaseServerFile::WriteToStream(TStream& AStream) {
  TBinStreamableObject::WriteToStream(AStream);
  TBinaryStreamer& s = Streamer();
  s.WriteHeader(kHeaderID, kVersion);
  s.SetStreamString(FOwnerName);
  s.SetStreamString(FOwnerIP);
  s.SetStreamInteger(FOwnerPort);
  s.SetStreamInteger(FFileID);
}

bool ReadPresenceFile(const QString& FileName, TClientFile& AFile) {
  const std::optional<QByteArray> content = ReadSmallRegularFile(FileName, kMaxPresenceFileSize);
  if (!content) return false;
  TMemoryStream stream;
  stream.WriteBuffer(content->constData(), static_cast<int32_t>(content->size()));
  // Writing left the position behind the last byte; without this the parser would find nothing to
  // read.
  stream.SetPosition(0);
  return AFile.ReadFromStream(stream);
}

}  // namespace tovrin
