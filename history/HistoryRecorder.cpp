/*
 * Moves batches from the owner's thread to a writer thread through a bounded queue, while a second
 * thread checkpoints the write-ahead log. FMutex guards the queue, the flags, the notice and the
 * writer's generation, and is released around writes and checkpoints so that Record never waits
 * for them. FStopped is final: once set, batches are dropped and WaitIdle returns at once.
 */
#include "history/HistoryRecorder.h"

#include <chrono>

#include "history/HistoryCheckpointer.h"

namespace tovrin {

QString HistoryFileName(const QString& AShareDir) {
  return StateFileName(QStringLiteral("history"), AShareDir, QStringLiteral("sqlite"));
}

THistoryRecorder::THistoryRecorder(const QString& AShareDir, THistoryRetention ARetention)
    : THistoryRecorder(HistoryFileName(AShareDir),
                       StateFileName(QStringLiteral("history"), AShareDir, QStringLiteral("lock")),
                       ARetention) {}

THistoryRecorder::THistoryRecorder(const QString& AFileName, const QString& ALockName,
                                   THistoryRetention ARetention)
    : FFileName(AFileName), FRetention(ARetention), FLock(ALockName) {
  // Without the lock no thread is started, and FStopped alone makes Record and WaitIdle return at
  // once.
  if (!FLock.Held()) {
    FStopped = true;
    FNotice = QStringLiteral("另一个程序正在记录历史, 本窗口不记录: %1").arg(FFileName);
    return;
  }
  FThread = std::thread([this] { Run(); });
  FCheckpointThread = std::thread([this] { RunCheckpoints(); });
}

THistoryRecorder::~THistoryRecorder() {
  {
    // Setting the flag under the mutex keeps a thread from missing the wake-up between checking it
    // and going to sleep.
    std::lock_guard lock(FMutex);
    FStopping = true;
  }
  FWake.notify_all();
  FCheckpointWake.notify_all();
  if (FCheckpointThread.joinable()) FCheckpointThread.join();
  if (FThread.joinable()) FThread.join();
}

void THistoryRecorder::RunCheckpoints() {
  std::unique_lock lock(FMutex);
  std::unique_ptr<THistoryCheckpointer> checkpointer;
  int generation = 0;
  while (!FStopping && !FStopped) {
    // An early wake-up only brings a checkpoint forward; the flags are checked again below.
    FCheckpointWake.wait_for(lock, std::chrono::milliseconds(kCheckpointMs));
    if (FStopping || FStopped || !FWriterOpen) continue;
    // A new generation means a new writer, perhaps on a new file, so the old connection must not
    // be used again.
    if (generation != FWriterGeneration) checkpointer.reset();
    generation = FWriterGeneration;
    lock.unlock();
    try {
      if (!checkpointer) checkpointer = std::make_unique<THistoryCheckpointer>(FFileName);
      checkpointer->Checkpoint();
    } catch (const ESqliteError&) {
      // The writer meets the same fault at its next commit and says it; the log waits.
      checkpointer.reset();
    }
    lock.lock();
  }
}

bool THistoryRecorder::Recording() const {
  std::lock_guard lock(FMutex);
  return !FStopped;
}

void THistoryRecorder::Record(THistoryBatch ABatch) {
  {
    std::lock_guard lock(FMutex);
    if (FStopped) return;
    // With 60 batches waiting the oldest makes room, so the queue never exceeds 60. Notice()
    // cannot be called here: it locks FMutex, which is already held.
    if (FQueue.size() >= kMaxQueued) {
      FQueue.pop_front();
      if (!FDroppedSaid) {
        FDroppedSaid = true;
        FNotice = QStringLiteral("历史写得太慢, 丢掉了最早的记录: %1").arg(FFileName);
      }
    }
    FQueue.push_back(std::move(ABatch));
  }
  FWake.notify_one();
}

QString THistoryRecorder::TakeNotice() {
  std::lock_guard lock(FMutex);
  return std::exchange(FNotice, QString());
}

void THistoryRecorder::WaitIdle() {
  std::unique_lock lock(FMutex);
  // FBusy covers the batch that has left the queue but is still being written.
  FIdle.wait(lock, [&] { return FStopped || (FQueue.empty() && !FBusy); });
}

void THistoryRecorder::Notice(const QString& AText) {
  // Callers must not hold FMutex. A text not yet taken is kept, and the new one goes on a line
  // below it.
  std::lock_guard lock(FMutex);
  FNotice = FNotice.isEmpty() ? AText : FNotice + QLatin1Char('\n') + AText;
}

std::unique_ptr<THistoryWriter> THistoryRecorder::Open(bool& AMovedAside) {
  // Runs at most twice: after one move aside, MoveAside refuses the next and the loop ends with
  // null.
  for (;;) {
    QString damage;
    try {
      return std::make_unique<THistoryWriter>(FFileName, FRetention);
    } catch (const EHistoryDamaged& error) {
      damage = error.Message();
    } catch (const ESqliteError& error) {
      // Damage deeper in the file shows only once the writer reads it.
      if (!IsDamage(error.Code())) {
        Notice(QStringLiteral("不再记录历史: %1 (%2)").arg(error.Message(), FFileName));
        return nullptr;
      }
      damage = error.Message();
    } catch (const Exception& error) {
      Notice(QStringLiteral("不再记录历史: %1").arg(error.Message()));
      return nullptr;
    }
    if (!MoveAside(AMovedAside, damage)) return nullptr;
  }
}

bool THistoryRecorder::MoveAside(bool& AMovedAside, const QString& ADamage) {
  // An empty name stands both for a move already made and for a rename that failed; either ends
  // the recording. The flag lives in Run, so the limit holds for the whole run.
  const QString aside = AMovedAside ? QString() : MoveDamagedAside(FFileName);
  AMovedAside = true;
  if (aside.isEmpty()) {
    Notice(QStringLiteral("历史文件已损坏, 不再记录: %1 (%2)").arg(ADamage, FFileName));
    return false;
  }
  Notice(QStringLiteral("历史文件已损坏 (%1), 移到 %2, 新建一个").arg(ADamage, aside));
  return true;
}

void THistoryRecorder::Run() {
  bool movedAside = false;
  std::unique_ptr<THistoryWriter> writer = Open(movedAside);
  std::unique_lock lock(FMutex);
  FWriterOpen = writer != nullptr;
  ++FWriterGeneration;
  while (writer) {
    FWake.wait(lock, [&] { return FStopping || !FQueue.empty(); });
    // The queue is empty here only when stopping, so batches still waiting at destruction are
    // written first.
    if (FQueue.empty()) break;
    THistoryBatch batch = std::move(FQueue.front());
    FQueue.pop_front();
    FBusy = true;
    lock.unlock();
    try {
      writer->Write(batch);
    } catch (const ESqliteError& error) {
      // The connection is closed before the file is renamed. If no new writer follows, the null
      // pointer ends the loop.
      writer.reset();
      if (IsDamage(error.Code()) && MoveAside(movedAside, error.Message())) {
        // The checkpointer's connection is to the file moved aside: it starts again.
        {
          std::lock_guard again(FMutex);
          FWriterOpen = false;
        }
        writer = Open(movedAside);
        std::lock_guard again(FMutex);
        FWriterOpen = writer != nullptr;
        ++FWriterGeneration;
      } else if (!IsDamage(error.Code()))
        Notice(QStringLiteral("不再记录历史: %1 (%2)").arg(error.Message(), FFileName));
    }
    lock.lock();
    FBusy = false;
    FIdle.notify_all();
  }
  if (writer) {
    lock.unlock();
    try {
      writer->Close();
    } catch (const ESqliteError&) {
      // Every tick is committed already; the staged ones are taken back by the next writer.
    }
    lock.lock();
  }
  // Reached on every way out. Clearing the queue and waking FIdle releases a WaitIdle whose
  // batches will no longer be written; the checkpoint thread sees the flag at its next wake-up.
  FStopped = true;
  FQueue.clear();
  FIdle.notify_all();
}

}  // namespace tovrin
