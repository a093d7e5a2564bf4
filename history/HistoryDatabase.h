#pragma once
// The history's SQLite file: opening it, its schema and the migrations to the current one.
//
// The file is marked as the history's by its application_id and versioned by user_version. A
// writer opens it in WAL mode (synchronous NORMAL: a committed tick survives a crash of the
// process, the last ones may be lost with the machine's power; no checkpoints of its own, see
// HistoryCheckpointer.h), creating it owner-only (0600)
// without following a link. A reader never changes it.
//
// Refused, and left exactly as found: a file of another application, one of a newer schema, one
// that another process keeps locked. A file that is not a database or whose structure is damaged
// is EHistoryDamaged: a writer moves it aside and starts a new one (MoveDamagedAside).
//
// Schema 1:
//   clients(id, ip, port, name)                  one per address ever recorded
//   blocks(start, client, data)                  a client's ticks per 20 minutes (SampleCodec.h)
//   staged(time, chunk, data)                    ticks not yet packed into blocks, per chunk of
//                                                kHistoryStageChunk client ids
//   rollups(day, client, data)                   a client's hourly roll-ups per day
//   cluster_ticks(time, responding, not_responding, dropped, jobs_done)
//   events(id, time, client, kind, text)
// Schema 2: cluster_ticks gains answer_ms (the tick's median answer time, -1 unknown; -1 for
// the ticks of before), staged an index by chunk and time; blocks and staged ticks are of form 2 (requests and clock skew, see
// SampleCodec.h) from then on, which a program of schema 1 would take for damage.

#include <QString>
#include <memory>

#include "history/Sqlite.h"

namespace tovrin {

inline constexpr int kHistorySchemaVersion = 2;
inline constexpr int32_t kHistoryApplicationId = 0x54765268;

// Why the history cannot be used: the message says what and names the file.
class EHistoryUnavailable : public Exception {
  using Exception::Exception;
};
class EHistoryDamaged : public EHistoryUnavailable {
  using EHistoryUnavailable::EHistoryUnavailable;
};

enum class THistoryAccess { Write, Read };

// Opens AFileName and brings its schema to the current version (Write) or checks that it can be
// read (Read: the file must exist). Throws EHistoryUnavailable or EHistoryDamaged.
std::unique_ptr<TSqliteDatabase> OpenHistoryDatabase(const QString& AFileName,
                                                     THistoryAccess AAccess);

// Renames AFileName and its -wal and -shm files to "<name>.damaged-<UTC time>" (a number added
// when taken). The new name, empty when the rename failed.
QString MoveDamagedAside(const QString& AFileName);

// Whether an SQLite result code means a damaged file rather than a passing condition.
bool IsDamage(int ASqliteCode);

// Migrations from version AFrom (0: a new file) to AFrom + 1, in order; for the tests.
int HistoryMigrationCount();
void MigrateHistoryStep(TSqliteDatabase& ADatabase, int AFrom);

}  // namespace tovrin
