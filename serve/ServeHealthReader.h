#pragma once
// TServeHealthReader: a thread of its own that reads the recorded health of the listed clients
// (history/ClientHealth.h) from the history file and publishes it to the hub, once a period and
// never more often than four times as long as the last read took, so that a large cluster's
// reads leave the machine mostly idle. The roster's and the server's threads never wait for
// the file. A file that cannot be read publishes an empty table: every figure unknown.

#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "serve/ServeHub.h"

namespace tovrin {

class TServeHealthReader {
 public:
  TServeHealthReader(TServeHub& AHub, QString AHistoryFile, int32_t AStallMinutes,
                     std::chrono::milliseconds APeriod = std::chrono::seconds(10));
  static constexpr size_t kPart = 500;

  // Stops and joins the thread; the part of kPart clients under way is read first.
  ~TServeHealthReader();
  TServeHealthReader(const TServeHealthReader&) = delete;
  TServeHealthReader& operator=(const TServeHealthReader&) = delete;

 private:
  void Run();
  bool Stopping();

  TServeHub& FHub;
  QString FHistoryFile;
  int32_t FStallMinutes;
  std::chrono::milliseconds FPeriod;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FStopping = false;
  std::thread FThread;
};

}  // namespace tovrin
