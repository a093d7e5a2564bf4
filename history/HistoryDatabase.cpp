#include "history/HistoryDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>

namespace tovrin {

namespace {

constexpr int kBusyMs = 2000;

const char* const kMigrations[] = {
    // 0 -> 1: a new file.
    "CREATE TABLE clients(id INTEGER PRIMARY KEY, ip TEXT NOT NULL, port INTEGER NOT NULL,"
    "  name TEXT NOT NULL DEFAULT '', UNIQUE(ip, port));"
    "CREATE TABLE blocks(start INTEGER NOT NULL, client INTEGER NOT NULL, data BLOB NOT NULL,"
    "  PRIMARY KEY(start, client)) WITHOUT ROWID;"
    "CREATE TABLE staged(time INTEGER NOT NULL, chunk INTEGER NOT NULL, data BLOB NOT NULL,"
    "  PRIMARY KEY(time, chunk)) WITHOUT ROWID;"
    "CREATE TABLE rollups(day INTEGER NOT NULL, client INTEGER NOT NULL, data BLOB NOT NULL,"
    "  PRIMARY KEY(day, client)) WITHOUT ROWID;"
    "CREATE TABLE cluster_ticks(time INTEGER PRIMARY KEY, responding INTEGER NOT NULL,"
    "  not_responding INTEGER NOT NULL, dropped INTEGER NOT NULL, jobs_done INTEGER NOT NULL);"
    "CREATE TABLE events(id INTEGER PRIMARY KEY, time INTEGER NOT NULL, client INTEGER NOT NULL,"
    "  kind INTEGER NOT NULL, text TEXT NOT NULL);"
    "CREATE INDEX events_time ON events(time);"
    "CREATE INDEX events_client ON events(client, time);",
    // 1 -> 2: form 1 blocks stay readable beside the form 2 ones. A reader of one client's
    // staged ticks seeks its chunk instead of passing every chunk of the ticks.
    "ALTER TABLE cluster_ticks ADD COLUMN answer_ms INTEGER NOT NULL DEFAULT -1;"
    "CREATE INDEX staged_chunk ON staged(chunk, time);",
};
static_assert(std::size(kMigrations) == kHistorySchemaVersion);

QString Named(const QString& AWhat, const QString& AFileName) {
  return QStringLiteral("%1: %2").arg(AWhat, AFileName);
}

// Creates the file owner-only without following a link, so that SQLite opens a regular file of
// ours and its -wal and -shm files take the same mode.
void PrepareFile(const QString& AFileName) {
  const int fd = ::open(QFile::encodeName(AFileName).constData(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw EHistoryUnavailable(Named(QStringLiteral("历史文件不能打开"), AFileName));
  struct stat info {};
  const bool own = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
  if (own && (info.st_mode & 077) != 0) ::fchmod(fd, 0600);
  ::close(fd);
  if (!own)
    throw EHistoryUnavailable(Named(QStringLiteral("历史文件不是本用户的普通文件"), AFileName));
}

// What is in the file before anything is changed.
void CheckKnown(TSqliteDatabase& ADatabase, const QString& AFileName) {
  const int64_t application = ADatabase.Integer("PRAGMA application_id");
  const int64_t version = ADatabase.Integer("PRAGMA user_version");
  const int64_t tables = ADatabase.Integer("SELECT count(*) FROM sqlite_schema");
  if (application != kHistoryApplicationId && (application != 0 || tables != 0 || version != 0))
    throw EHistoryUnavailable(Named(QStringLiteral("不是历史数据库"), AFileName));
  if (version > kHistorySchemaVersion)
    throw EHistoryUnavailable(Named(
        QStringLiteral("历史数据库版本 %1 比本程序新 (%2)").arg(version).arg(kHistorySchemaVersion),
        AFileName));
}

std::unique_ptr<TSqliteDatabase> Open(const QString& AFileName, THistoryAccess AAccess) {
  // A reader opens for writing too, so that it can take part in WAL without the writer running,
  // and is then kept from writing.
  auto database = std::make_unique<TSqliteDatabase>(
      AFileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, kBusyMs);
  if (AAccess == THistoryAccess::Read) database->Execute("PRAGMA query_only=1");
  CheckKnown(*database, AFileName);
  if (AAccess == THistoryAccess::Read) return database;
  if (database->Integer("PRAGMA user_version") < kHistorySchemaVersion) {
    database->Execute("BEGIN IMMEDIATE");
    try {
      for (int from = int(database->Integer("PRAGMA user_version")); from < kHistorySchemaVersion;
           ++from)
        MigrateHistoryStep(*database, from);
      database->Execute("COMMIT");
    } catch (...) {
      sqlite3_exec(database->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
  // Checkpoints are THistoryCheckpointer's, off the writer's commits.
  database->Execute(
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0");
  return database;
}

}  // namespace

bool IsDamage(int ASqliteCode) {
  return ASqliteCode == SQLITE_CORRUPT || ASqliteCode == SQLITE_NOTADB;
}

int HistoryMigrationCount() { return kHistorySchemaVersion; }

void MigrateHistoryStep(TSqliteDatabase& ADatabase, int AFrom) {
  ADatabase.Execute(kMigrations[AFrom]);
  ADatabase.Execute(QStringLiteral("PRAGMA application_id=%1; PRAGMA user_version=%2")
                        .arg(kHistoryApplicationId)
                        .arg(AFrom + 1)
                        .toUtf8()
                        .constData());
}

std::unique_ptr<TSqliteDatabase> OpenHistoryDatabase(const QString& AFileName,
                                                     THistoryAccess AAccess) {
  if (AAccess == THistoryAccess::Write)
    PrepareFile(AFileName);
  else if (!QFile::exists(AFileName))
    throw EHistoryUnavailable(Named(QStringLiteral("没有历史文件"), AFileName));
  try {
    return Open(AFileName, AAccess);
  } catch (const ESqliteError& error) {
    const QString what = Named(error.Message(), AFileName);
    if (IsDamage(error.Code())) throw EHistoryDamaged(what);
    throw EHistoryUnavailable(what);
  }
}

QString MoveDamagedAside(const QString& AFileName) {
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString target = AFileName + QStringLiteral(".damaged-") + stamp;
  for (int n = 2; QFile::exists(target); ++n)
    target = AFileName + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
  // The journal files first: a -wal left beside a new file would be taken for its own.
  for (const char* suffix : {"-wal", "-shm"}) {
    const QString side = AFileName + QLatin1String(suffix);
    if (QFile::exists(side) && !QFile::rename(side, target + QLatin1String(suffix)))
      return QString();
  }
  return QFile::rename(AFileName, target) ? target : QString();
}

}  // namespace tovrin
