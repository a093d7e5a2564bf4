#pragma once
// The connection's receive counters as one line of text in a file, for watching a running
// console from outside (the console writes it when TOVRIN_UDP_COUNTERS names a file):
//
//   received=N empty=N undecodable=N wrong-sender=N delivered=N address-mismatch=N ignored=N
//   oversized=N kernel-dropped=N sent=N
//
// on one line; "sent" is the connection's MsgsSent. See TUDPReceiveCounters for the sums.

#include <QString>
#include <QTimer>

#include "net/ServerUDP.h"

namespace tovrin {

QString UDPCountersText(const TUDPReceiveCounters& counters, int32_t msgsSent);

// Rewrites the file (atomically, as the table dump) every 250 ms when the counters have changed,
// and once more on destruction. AConnection must outlive it. Window thread only.
class TUDPCountersDump {
 public:
  TUDPCountersDump(QString AFileName, const TUDPConnection& AConnection);
  ~TUDPCountersDump();
  TUDPCountersDump(const TUDPCountersDump&) = delete;
  TUDPCountersDump& operator=(const TUDPCountersDump&) = delete;

 private:
  void Write();

  QString FFileName;
  const TUDPConnection& FConnection;
  QString FWritten;
  QTimer FTimer;
};

}  // namespace tovrin
