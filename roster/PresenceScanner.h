#pragma once
// TPresenceScanner: scans a client folder (ReadPresences) on a thread of its own and hands the
// files it found to the window thread in one queued call, so that a folder of tens of thousands
// of presence files costs the window thread only what it does with the owners.
//
// Create, use and destroy it on the window thread; the result is handed over from its event
// loop. One scan at a time: Scan while Busy() is refused. Discard() and the destructor withdraw
// the scan in flight: its result is never handed over, and they return once its thread has
// ended, which it does before the next file it would read.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "cluster/ClientAddress.h"
#include "roster/PresenceScan.h"

namespace tovrin {

class TPresenceScanner {
 public:
  // Every file that reads as a presence file, once per file, in listing order.
  using TOnScanned = std::function<void(std::vector<TPresence> AFiles)>;

  // ARead reads each file, on the scanner's thread: it must not touch the window thread's
  // objects.
  explicit TPresenceScanner(TPresenceReader ARead = ReadPresenceFile);
  // Discard().
  ~TPresenceScanner();
  TPresenceScanner(const TPresenceScanner&) = delete;
  TPresenceScanner& operator=(const TPresenceScanner&) = delete;

  // Starts a scan of AFolder; AOnScanned runs on the window thread once it is done, unless it is
  // discarded first. AOnScanned may start the next scan. False, and nothing started, while
  // Busy().
  bool Scan(const QString& AFolder, TOnScanned AOnScanned);
  // From Scan until AOnScanned is called or the scan is discarded.
  bool Busy() const { return FBusy; }
  // Withdraws the scan in flight, if any.
  void Discard();

 private:
  void Finish(uint64_t AScan, std::vector<TPresence> AFiles);

  TPresenceReader FRead;
  TOnScanned FOnScanned;
  bool FBusy = false;
  uint64_t FScan = 0;  // the number of the scan whose result is awaited
  // Receives the results; destroyed after the thread has ended, with any result still queued.
  std::unique_ptr<QObject> FReceiver;
  std::jthread FThread;
};

}  // namespace tovrin
