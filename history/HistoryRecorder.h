#pragma once
// THistoryRecorder: records the batches of its owner (the console's window thread, the
// service's roster thread) into the history file of a share directory, on a writer thread of its
// own, so that the owner never waits for the disk.
//
// One recorder per share directory and user: it takes the lock "history-<hash>.lock" of the
// state folder, and without it records nothing (another console or the service records; the
// file can still be read). The file is "history-<hash>.sqlite" beside it.
//
// A damaged file is moved aside once and a new one started. Any other failure (a full disk, a
// file locked by another program, a foreign or newer database) stops the recording for the rest
// of the run; the owner learns it once through TakeNotice and keeps working. Batches that come
// faster than the disk takes them wait, up to kMaxQueued; beyond that the oldest is dropped
// and said once.
//
// Create, use and destroy it on one thread. The destructor lets the writer finish the batches
// queued and close the file, then joins it.

#include <QString>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "history/HistoryTypes.h"
#include "history/HistoryWriter.h"
#include "support/StateDirectory.h"

namespace tovrin {

// The history file of AShareDir in the state folder, which its recorder writes and its readers
// read; throws the state folder's EFCreateError.
QString HistoryFileName(const QString& AShareDir);

class THistoryRecorder {
 public:
  static constexpr size_t kMaxQueued = 60;
  // How often the write-ahead log is copied back into the file, off the writer thread.
  static constexpr int kCheckpointMs = 2000;

  // The file and lock of AShareDir in the state folder; throws the state folder's EFCreateError.
  THistoryRecorder(const QString& AShareDir, THistoryRetention ARetention);
  // With the file and lock named (tests).
  THistoryRecorder(const QString& AFileName, const QString& ALockName,
                   THistoryRetention ARetention);
  ~THistoryRecorder();
  THistoryRecorder(const THistoryRecorder&) = delete;
  THistoryRecorder& operator=(const THistoryRecorder&) = delete;

  const QString& FileName() const { return FFileName; }
  // Whether this recorder holds the lock: false when another records for the directory.
  bool HoldsLock() const { return FLock.Held(); }
  // Holds the lock and has not stopped.
  bool Recording() const;

  // Hands ABatch to the writer; dropped when not recording.
  void Record(THistoryBatch ABatch);
  // What the owner should log, once per cause (another recorder, a damaged file moved aside,
  // recording stopped, batches dropped); empty when there is nothing new.
  QString TakeNotice();
  // Returns once the writer has dealt with every batch handed so far.
  void WaitIdle();

 private:
  void Run();
  void RunCheckpoints();
  void Notice(const QString& AText);
  // Opens the writer, moving a damaged file aside once; null when the recording stops.
  std::unique_ptr<THistoryWriter> Open(bool& AMovedAside);
  // Moves the damaged file aside unless that was done once already; false when it stays.
  bool MoveAside(bool& AMovedAside, const QString& ADamage);

  QString FFileName;
  THistoryRetention FRetention;
  TStateLock FLock;

  mutable std::mutex FMutex;
  std::condition_variable FWake, FIdle;
  std::deque<THistoryBatch> FQueue;
  bool FBusy = false;
  bool FStopping = false;
  bool FStopped = false;
  bool FDroppedSaid = false;
  QString FNotice;
  // Counts the writers opened, 0 while none is: the checkpoints follow the file a writer opened.
  int FWriterGeneration = 0;
  bool FWriterOpen = false;
  std::condition_variable FCheckpointWake;
  std::thread FThread;
  std::thread FCheckpointThread;
};

}  // namespace tovrin
