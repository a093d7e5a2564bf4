#pragma once
// THistoryCheckpointer: copies the history's write-ahead log back into its file on a connection
// of its own, so that the writer's commits never wait for it (the writer turns SQLite's own
// checkpoints off). A passive checkpoint: it never blocks the writer or a reader, and does what
// it can. One thread at a time.

#include <QString>
#include <memory>

#include "history/Sqlite.h"

namespace tovrin {

class THistoryCheckpointer {
 public:
  // Opens AFileName, which a writer has created; throws ESqliteError when it cannot.
  explicit THistoryCheckpointer(const QString& AFileName);
  // Throws ESqliteError on failure (a full disk, damage).
  void Checkpoint();

 private:
  std::unique_ptr<TSqliteDatabase> FDatabase;
};

}  // namespace tovrin
