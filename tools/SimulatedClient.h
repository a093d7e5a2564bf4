#pragma once
// TSimulatedClient: one calculation client as the console sees it. It listens on a UDP port of
// its own (a TUDPConnection), leaves a presence file in the client folder, answers every
// "Client_Info" request with its description and obeys the console's commands:
//
//   "Restart"    the simulated work starts again (no jobs done), the presence file is rewritten
//                with a new FileID;
//   "Shut_Down"  the presence file is removed and the client ends;
//   other        logged and ignored.
//
// The command's parameter (one string field) is only logged, never executed or opened. The
// connection answers only senders whose datagram comes from the address the message names.
// Window thread only.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "cluster/ClientInfo.h"
#include "net/ServerUDP.h"
#include "tools/PresenceFile.h"

struct TClientProfile {
  QString Name;  // empty: computer:user
  QString ExeLocation;
  std::optional<double> CPUSpeed;     // MHz; this machine's when unset
  std::optional<int32_t> Cores;       // this machine's offer when unset
  double JobSeconds = 5.0;            // above 0
  std::optional<double> SilentAfter;  // seconds after Start; answers nothing from then on
  int32_t AnswerDelay = 0;            // ms
  bool Damaged = false;               // answers with a description cut in half
  bool Verbose = false;               // logs the connection's lines too
};

class TSimulatedClient {
 public:
  // Nothing is bound or written yet. Lets the EInvalidOp of LocalCoreCount through.
  TSimulatedClient(TClientProfile AProfile, const QString& AClientDir, const QString& AHost);
  // Stop().
  ~TSimulatedClient();
  TSimulatedClient(const TSimulatedClient&) = delete;
  TSimulatedClient& operator=(const TSimulatedClient&) = delete;

  // Binds the first free port of ADefaultPort to ADefaultPort + 9 with the addresses that
  // AAddresses gives (the socket layer's when empty) and writes the presence file. False, with
  // the reason logged and nothing left behind, when no port is free or the file cannot be
  // written.
  bool Start(int32_t ADefaultPort, TLocalAddressSource AAddresses = {});
  // Removes the presence file and closes the connection (sending what is still queued, at most
  // 5 s); pending late answers are dropped. Does nothing when not running.
  void Stop();

  bool Running() const { return FConnection != nullptr; }
  // True once a "Shut_Down" has ended the client.
  bool Finished() const { return FFinished; }
  // Called on the window thread, outside any callback of the connection, after a "Shut_Down"
  // has stopped the client. The owner may destroy the client later, not within this call.
  void SetOnFinished(std::function<void()> AOnFinished) { FOnFinished = std::move(AOnFinished); }

  // The connection's address and port; empty and -1 when not running.
  QString IP() const;
  int32_t Port() const;
  // The presence file of the last Start; empty and 0 before.
  QString PresencePath() const { return FPresence ? FPresence->Path() : QString(); }
  int32_t PresenceFileID() const { return FPresence ? FPresence->FileID() : 0; }
  // The description the next answer carries, the simulated work brought up to date.
  const TClientInfo& Describe();

 private:
  void ReceiveMessage(std::unique_ptr<TUDPMessage> AMsg);
  void HandleRequest(const TUDPMessage& AMsg);
  void HandleCommand(TUDPMessage& AMsg);
  void SendInfo(const QString& AIP, int32_t APort, int32_t AReplyID);
  // Sends what is queued; what the system refuses is tried again later.
  void Drain();
  void ShutDown();
  bool Silent() const;
  void Log(const QString& AText) const;

  TClientProfile FProfile;
  QString FClientDir;
  QString FHost;
  TClientInfo FInfo;
  std::unique_ptr<TPresenceFile> FPresence;
  std::unique_ptr<TUDPConnection> FConnection;
  // Context of late answers: Stop destroys it, which cancels them.
  std::unique_ptr<QObject> FPending;
  // Context of the deferred end after "Shut_Down"; lives as long as the client.
  QObject FEndContext;
  QElapsedTimer FStartClock;
  QElapsedTimer FWorkClock;
  bool FShuttingDown = false;
  bool FFinished = false;
  std::function<void()> FOnFinished;
};
