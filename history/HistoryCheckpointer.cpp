/*
 * Keeps one connection open and runs passive checkpoints on it.
 */
#include "history/HistoryCheckpointer.h"

namespace tovrin {

// Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
THistoryCheckpointer::THistoryCheckpointer(const QString& AFileName)
    : FDatabase(std::make_unique<TSqliteDatabase>(
          AFileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, 0)) {}

void THistoryCheckpointer::Checkpoint() {
  CheckSqlite(FDatabase->Handle(),
              sqlite3_wal_checkpoint_v2(FDatabase->Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                        nullptr, nullptr));
}

}  // namespace tovrin
