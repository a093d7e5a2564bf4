#pragma once
// TCtlSession: a roster without a window for one run of tovrin-ctl. It takes the share
// directory (given, else the console's), binds a port from the top of the console's range
// downwards (or the one given), asks every owner of a presence file for its description and
// waits for the answers.
//
// Window thread only, with a QCoreApplication; the waits run its event loop.

#include <QString>
#include <QTextStream>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audit/CommandRecord.h"
#include "net/ServerUDP.h"
#include "roster/Roster.h"
#include "tools/ctl/CtlClient.h"
#include "tools/ctl/CtlOptions.h"

namespace tovrin {

// The share directory tovrin-ctl works on: AGiven, else the console's stored one, else the
// console's default; never created. The settings' errors pass through.
QString CtlShareDir(const QString& AGiven);

struct TCtlSessionOptions {
  QString ShareDir;                          // empty: the console's
  std::optional<int32_t> Port;               // unset: DefaultPort + 9 down to DefaultPort
  std::optional<int32_t> SendBytesPerDrain;  // unset: the console's setting
  int32_t TickInterval = 10000;
  bool AutoRefresh = false;
  TLocalAddressSource LocalAddresses;             // empty: the system's
  std::shared_ptr<const TSecretKey> CommandKey;   // null: commands go unsigned
  std::shared_ptr<TCommandRecord> CommandRecord;  // null: commands are not recorded
};

class TCtlSession {
 public:
  // Time left for answers after the last request went out.
  static constexpr int32_t kAnswerAllowanceMs = 500;

  explicit TCtlSession(TCtlSessionOptions AOptions);
  ~TCtlSession();
  TCtlSession(const TCtlSession&) = delete;
  TCtlSession& operator=(const TCtlSession&) = delete;

  // Takes the share directory, reads the presence files and starts the roster, which asks
  // their owners. Empty when done; else the line for standard error (the share directory cannot
  // be read, no port can be bound, a settings value does not read).
  QString Open();
  // Serves the event loop until every owner of a presence file answered or ATimeoutMs passed.
  // When the send budget needs longer to ask them all, waits for that instead and says so on
  // AErr.
  void AwaitAnswers(int32_t ATimeoutMs, QTextStream& AErr);
  // What is known now, in the console's order.
  std::vector<TCtlClient> Clients() const;
  // The presence files as they are now.
  std::vector<TPresence> ReadPresenceFiles() const { return ReadPresences(FClientDir); }
  // Serves the event loop until the queue is sent, as long as the send budget needs and the
  // closing flush allows; the number of datagrams left unsent.
  int32_t FlushQueue();

  TRoster& Roster() { return *FRoster; }
  const QString& ClientDir() const { return FClientDir; }

  // The ms a send budget of ABytesPerDrain needs to send ACount datagrams of ASize bytes each,
  // answers allowed.
  static int64_t BudgetMs(int64_t ACount, int32_t ASize, int32_t ABytesPerDrain);
  // Serves the event loop until ADone holds, asked every APollMs, at most ATimeoutMs; ADone().
  static bool RunUntil(const std::function<bool()>& ADone, int64_t ATimeoutMs,
                       int32_t APollMs = 10);

 private:
  std::vector<int32_t> Ports() const;
  bool AllOwnersAnswered() const;
  // The size of the request datagram this session sends.
  int32_t RequestSize() const;

  TCtlSessionOptions FOptions;
  std::unique_ptr<TRoster> FRoster;
  QString FClientDir;
  std::vector<TPresence> FPresences;
};

}  // namespace tovrin
