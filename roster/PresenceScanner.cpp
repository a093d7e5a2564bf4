#include "roster/PresenceScanner.h"

#include <QMetaObject>

namespace tovrin {

TPresenceScanner::TPresenceScanner(TPresenceReader ARead)
    : FRead(std::move(ARead)), FReceiver(std::make_unique<QObject>()) {}

TPresenceScanner::~TPresenceScanner() { Discard(); }

bool TPresenceScanner::Scan(const QString& AFolder, TOnScanned AOnScanned) {
  if (FBusy) return false;
  // The previous thread has handed its result over or has been stopped: it is ending, if it has
  // not ended yet.
  if (FThread.joinable()) FThread.join();
  FBusy = true;
  FOnScanned = std::move(AOnScanned);
  const uint64_t scan = ++FScan;
  QObject* receiver = FReceiver.get();
  FThread = std::jthread(
      [this, receiver, scan, folder = AFolder, read = FRead](const std::stop_token& stop) {
        std::vector<TPresence> files =
            ReadPresences(folder, [&](const QString& fileName, TClientFile& file) {
              return !stop.stop_requested() && read(fileName, file);
            });
        if (stop.stop_requested()) return;
        QMetaObject::invokeMethod(
            receiver,
            [this, scan, files = std::move(files)]() mutable { Finish(scan, std::move(files)); },
            Qt::QueuedConnection);
      });
  return true;
}

void TPresenceScanner::Discard() {
  FBusy = false;
  FOnScanned = {};
  // A result already queued carries an older number and is passed by.
  ++FScan;
  FThread.request_stop();
  if (FThread.joinable()) FThread.join();
}

void TPresenceScanner::Finish(uint64_t AScan, std::vector<TPresence> AFiles) {
  if (!FBusy || AScan != FScan) return;
  FBusy = false;
  // Taken out first: the callback may start the next scan.
  const TOnScanned onScanned = std::move(FOnScanned);
  FOnScanned = {};
  onScanned(std::move(AFiles));
}

}  // namespace tovrin
