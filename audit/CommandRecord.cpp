#include "audit/CommandRecord.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <cerrno>
#include <cstring>

#include "audit/SystemJournal.h"
#include "platform/Environment.h"
#include "support/StateDirectory.h"

namespace tovrin {

namespace {

// The keys the record writes itself, in this order, before an entry's own.
constexpr const char* kOwnKeys[] = {"seq", "time", "prev", "kind", "id"};

QString Reason() { return QString::fromLocal8Bit(std::strerror(errno)); }

[[noreturn]] void Fail(const QString& APath, const QString& AWhy) {
  throw EAuditError(
      QStringLiteral("The record of commands %1 cannot be written: %2").arg(APath, AWhy));
}

class TLockedFile {
 public:
  explicit TLockedFile(int AFd) : FFd(AFd) {}
  ~TLockedFile() {
    if (FFd >= 0) ::close(FFd);  // also releases the lock
  }
  TLockedFile(const TLockedFile&) = delete;
  TLockedFile& operator=(const TLockedFile&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

// Creates the folder of the record, its last level owner-only; each level must be a directory.
void MakeFolder(const QString& APath, const QString& AFolder) {
  if (QDir().mkpath(AFolder) == false) Fail(APath, QStringLiteral("its folder cannot be made"));
  struct stat info {};
  const QByteArray folder = QFile::encodeName(AFolder);
  if (::lstat(folder.constData(), &info) != 0) Fail(APath, Reason());
  if (!S_ISDIR(info.st_mode)) Fail(APath, QStringLiteral("its folder is not a directory"));
  if (info.st_uid != ::geteuid()) Fail(APath, QStringLiteral("its folder belongs to another user"));
  if ((info.st_mode & 077) != 0 && ::chmod(folder.constData(), 0700) != 0) Fail(APath, Reason());
}

// The file's last line (without its newline), empty for an empty file. Throws when the file
// does not end in a newline: a torn or edited tail must be seen before anything follows it.
QByteArray LastLine(int AFd, const QString& APath) {
  struct stat info {};
  if (::fstat(AFd, &info) != 0) Fail(APath, Reason());
  if (info.st_size == 0) return {};
  QByteArray tail;
  constexpr off_t kChunk = 64 * 1024;
  off_t end = info.st_size;
  while (end > 0) {
    const off_t start = end > kChunk ? end - kChunk : 0;
    QByteArray chunk(int(end - start), '\0');
    const ssize_t got = ::pread(AFd, chunk.data(), size_t(chunk.size()), start);
    if (got != ssize_t(chunk.size())) Fail(APath, Reason());
    tail.prepend(chunk);
    if (tail.size() == 0 || tail.back() != '\n')
      Fail(APath, QStringLiteral("its last line is incomplete; see tovrin-ctl audit --verify"));
    const qsizetype previous = tail.lastIndexOf('\n', tail.size() - 2);
    if (previous >= 0) return tail.mid(previous + 1, tail.size() - previous - 2);
    end = start;
  }
  return tail.left(tail.size() - 1);
}

int64_t SeqOf(const QByteArray& ALine, const QString& APath) {
  if (ALine.isEmpty()) return 0;
  const QJsonDocument document = QJsonDocument::fromJson(ALine);
  const QJsonValue seq = document.object().value(QStringLiteral("seq"));
  if (!document.isObject() || !seq.isDouble())
    Fail(APath,
         QStringLiteral("its last line is not a record line; see tovrin-ctl audit --verify"));
  return seq.toInteger();
}

QByteArray JsonText(const QString& AText) {
  const QByteArray array = QJsonDocument(QJsonArray{AText}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);
}

void WriteAll(int AFd, const QByteArray& ABytes, const QString& APath) {
  qsizetype done = 0;
  while (done < ABytes.size()) {
    const ssize_t wrote = ::write(AFd, ABytes.constData() + done, size_t(ABytes.size() - done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) Fail(APath, Reason());
    done += wrote;
  }
}

QString NewId() {
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

}  // namespace

TAuditOrigin TAuditOrigin::CurrentProcess(const QString& AProgram) {
  return {AProgram, SystemUserName(), int64_t(::geteuid()), SystemComputerName()};
}

QString DefaultAuditPath() { return StateDirectory() + QStringLiteral("audit.jsonl"); }

QString AuditLineHash(const QByteArray& ALine) {
  unsigned char hash[TCommandRecord::kHashBytes];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(ALine.constData()),
                     size_t(ALine.size()), nullptr, 0);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(hash), sizeof hash).toHex());
}

TCommandRecord::TCommandRecord(QString APath, TAuditOrigin AOrigin, TAuditJournal AJournal)
    : FPath(std::move(APath)),
      FOrigin(std::move(AOrigin)),
      FJournal(AJournal ? std::move(AJournal) : TAuditJournal(SendToSystemJournal)) {}

QString TCommandRecord::Append(const QString& AKind, const QJsonObject& AFields,
                               const QString& AId) {
  if (sodium_init() < 0) Fail(FPath, QStringLiteral("no hash function"));
  for (const char* key : kOwnKeys)
    if (AFields.contains(QLatin1String(key)))
      Fail(FPath, QStringLiteral("the entry uses the record's own key %1").arg(QLatin1String(key)));
  MakeFolder(FPath, QFileInfo(FPath).absolutePath());

  const QByteArray name = QFile::encodeName(FPath);
  struct stat before {};
  const bool existed = ::lstat(name.constData(), &before) == 0;
  const TLockedFile file(::open(
      name.constData(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (file.Get() < 0) Fail(FPath, Reason());
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) Fail(FPath, Reason());
  if (!S_ISREG(info.st_mode)) Fail(FPath, QStringLiteral("it is not a regular file"));
  if (info.st_uid != ::geteuid()) Fail(FPath, QStringLiteral("it belongs to another user"));
  if ((info.st_mode & 077) != 0 && ::fchmod(file.Get(), 0600) != 0) Fail(FPath, Reason());
  while (::flock(file.Get(), LOCK_EX) != 0)
    if (errno != EINTR) Fail(FPath, Reason());

  const QByteArray last = LastLine(file.Get(), FPath);
  const int64_t seq = SeqOf(last, FPath) + 1;
  const QString prev =
      last.isEmpty() ? QString(kHashBytes * 2, QLatin1Char('0')) : AuditLineHash(last);
  const QString id = AId.isEmpty() ? NewId() : AId;

  QJsonObject rest = AFields;
  rest.insert(QStringLiteral("program"), FOrigin.Program);
  if (!rest.contains(QStringLiteral("operator")))
    rest.insert(QStringLiteral("operator"), FOrigin.Operator);
  rest.insert(QStringLiteral("uid"), qint64(FOrigin.Uid));
  rest.insert(QStringLiteral("host"), FOrigin.Host);
  const QByteArray restText = QJsonDocument(rest).toJson(QJsonDocument::Compact);
  const QByteArray line = "{\"seq\":" + QByteArray::number(seq) + ",\"time\":" +
                          JsonText(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)) +
                          ",\"prev\":\"" + prev.toLatin1() + "\",\"kind\":" + JsonText(AKind) +
                          ",\"id\":" + JsonText(id) + "," + restText.mid(1);

  // A line that does not reach the disk whole is taken back, so the record stays a chain.
  struct stat sized {};
  if (::fstat(file.Get(), &sized) != 0) Fail(FPath, Reason());
  try {
    WriteAll(file.Get(), line + '\n', FPath);
    if (::fsync(file.Get()) != 0) Fail(FPath, Reason());
  } catch (const EAuditError&) {
    if (::ftruncate(file.Get(), sized.st_size) == 0) ::fsync(file.Get());
    throw;
  }
  if (!existed) {
    const QByteArray folder = QFile::encodeName(QFileInfo(FPath).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  const QString summary = AFields.value(QStringLiteral("command")).toString();
  FJournal({seq, AKind, id, AuditLineHash(line), summary});
  return id;
}

QJsonObject AuditCommandFields(const TAuditCommand& ACommand) {
  QJsonObject fields;
  fields.insert(QStringLiteral("command"), ACommand.Command);
  const QByteArray param = ACommand.Param.toUtf8();
  fields.insert(
      QStringLiteral("param_sha256"),
      QString::fromLatin1(QCryptographicHash::hash(param, QCryptographicHash::Sha256).toHex()));
  fields.insert(QStringLiteral("param_length"), qint64(ACommand.Param.size()));
  if (ACommand.KeepParam) fields.insert(QStringLiteral("param"), ACommand.Param);
  fields.insert(QStringLiteral("signed"), !ACommand.KeyId.isEmpty());
  fields.insert(QStringLiteral("key_id"),
                ACommand.KeyId.isEmpty() ? QJsonValue() : QJsonValue(ACommand.KeyId));
  QJsonArray targets;
  for (const TAuditTarget& target : ACommand.Targets)
    targets.append(QJsonObject{{QStringLiteral("name"), target.Name},
                               {QStringLiteral("address"), target.Address}});
  fields.insert(QStringLiteral("targets"), targets);
  if (ACommand.WhenIdle) fields.insert(QStringLiteral("when_idle"), true);
  if (!ACommand.Deadline.isEmpty()) fields.insert(QStringLiteral("deadline"), ACommand.Deadline);
  if (!ACommand.Operator.isEmpty()) fields.insert(QStringLiteral("operator"), ACommand.Operator);
  return fields;
}

}  // namespace tovrin
