#include "agent/PresenceFile.h"

#include <QFile>
#include <cstdio>

#include "cluster/ServerFile.h"
#include "platform/MemoryStream.h"
#include "platform/PathUtils.h"

namespace tovrin {

namespace {

QString Plain(QString AText) {
  for (QChar& c : AText) {
    const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                       (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
    if (!plain) c = u'_';
  }
  return AText;
}

}  // namespace

QString PresenceFileName(const QString& AHost, int32_t APort, const QString& ABoundAddress) {
  if (ABoundAddress.isEmpty()) return QStringLiteral("%1_%2.clt").arg(Plain(AHost)).arg(APort);
  return QStringLiteral("%1_%2_%3.clt").arg(Plain(AHost), Plain(ABoundAddress)).arg(APort);
}

TPresenceFile::TPresenceFile(const QString& AClientDir, const QString& AHost, int32_t APort,
                             const QString& ABoundAddress)
    : FPath(IncludeTrailingPathDelimiter(AClientDir) +
            PresenceFileName(AHost, APort, ABoundAddress)) {}

bool TPresenceFile::Write(const QString& AIP, int32_t APort) {
  TClientFile record(AIP, APort);
  TMemoryStream content;
  record.WriteToStream(content);

  // Hidden and without the ".clt" extension, so that no folder scan lists it.
  const QString temp =
      ExtractFilePath(FPath) + QLatin1Char('.') + ExtractFileName(FPath) + QStringLiteral(".tmp");
  QFile file(temp);
  // A new file only: never write through a link that someone placed under the temporary name.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    QFile::remove(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
  }
  // The console runs as another user, who must read it whatever this process's umask.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                      QFileDevice::ReadOther);
  const qint64 size = content.Size();
  const bool written =
      file.write(reinterpret_cast<const char*>(content.Memory()), size) == size && file.flush();
  file.close();
  if (!written ||
      ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(FPath).constData()) != 0) {
    QFile::remove(temp);
    return false;
  }
  FFileID = record.FileID();
  return true;
}

void TPresenceFile::Remove() { QFile::remove(FPath); }

}  // namespace tovrin
