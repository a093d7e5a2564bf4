#pragma once
// TRoster: the console's picture of which calculation clients are alive. It finds them through
// their presence files in the client folder, asks each for its "Client_Info", keeps them in
// FClientList by computing power, drops those that leave a request unanswered until the next
// tick or that the connection reports an error for, rescans the folder when the last scan is
// more than a minute old, and sends commands to chosen clients.
//
// Window thread only, like the connection it owns: create, use and destroy it there. The timer
// hands its ticks and the connection its datagrams and errors to that thread, and the two
// callbacks below run there, from within the roster's routines. A callback must not destroy the
// roster; it may read the client list.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "cluster/ClientAddress.h"
#include "cluster/ClientList.h"
#include "cluster/ServerTimer.h"
#include "net/ServerUDP.h"
#include "net/ServerUDPMessage.h"
#include "net/UDPMessageList.h"
#include "platform/Environment.h"
#include "roster/RosterEvents.h"

using TOnRosterChange = std::function<void(const TRosterChange&)>;
using TOnRosterEvent = std::function<void(const TRosterEvent&)>;

struct TRosterOptions {
  int32_t TickInterval = 10000;  // ms between two ticks
  // The current date-time in days (FLastFind and the rescan age).
  std::function<double()> Clock = Now;
  // Where the connection takes the local addresses from; empty: the socket layer's list.
  TLocalAddressSource LocalAddresses;
  // The ports Start tries, in order; empty: the first free of its first port and the nine after
  // it.
  std::vector<int32_t> Ports;
  // Whether a tick asks every listed client again.
  bool AutoRefresh = true;
};

class TRoster {
 public:
  static constexpr int64_t kRescanAgeMs = 60000;

  // Empty lists, no connection yet.
  explicit TRoster(TRosterOptions AOptions = {});
  // Stop().
  ~TRoster();
  TRoster(const TRoster&) = delete;
  TRoster& operator=(const TRoster&) = delete;

  // Binds the connection on the first free port of AFirstPort to AFirstPort + 9 (or of the
  // options' Ports), starts the
  // timer and scans the client folder once. False, with no timer and nothing sent, when no port
  // can be bound. The errors of the settings and of the connection pass through. Once only.
  bool Start(int32_t AFirstPort);
  // Start(ServerSettings().DefaultPortNo()).
  bool Start();
  // Stops the timer, then closes the connection (a flush of at most 5 s). No tick, datagram or
  // error reaches the roster afterwards. Idempotent.
  void Stop();
  // FLastFind := the clock's now.
  void StampLastFind();

  // Scans ServerSettings().ClientDir() and asks every owner of a presence file that is not
  // listed for its description; these requests are not pending.
  void FindClients();
  // Asks every listed client again and records each request as pending.
  void RequestClientInfo();
  // The connection's receive callback; owns Msg. An umtInfo settles every pending request to
  // its sender; a "Client_Info" answer adds the sender or refreshes it in place. Every other
  // message is dropped.
  void ReceiveMessage(std::unique_ptr<TUDPMessage> Msg);
  // The connection's host-error callback: drops the client at that address at once.
  void HostError(const QString& IP, int32_t Port);
  // Drops the clients with a request still pending, clears the pending list, asks all again
  // when auto refresh is on, and rescans when the last scan is more than 60 s old.
  void TimerTick();
  // Sends one umtCommand ACommand with AParam as its parameter to every target, in order, as
  // given (listed or not); asks nobody again.
  void SendCommand(const QString& ACommand, const QString& AParam,
                   const std::vector<TClientAddress>& ATargets);
  // Empties the list, makes AShareDir the share directory of ServerSettings (not stored) and
  // scans its client folder. Pending requests and FLastFind stay.
  void SwitchShareDir(const QString& AShareDir);

  bool AutoRefresh() const { return FOptions.AutoRefresh; }
  void SetAutoRefresh(bool AValue) { FOptions.AutoRefresh = AValue; }
  // Empty functions clear them. Setting the event callback also forwards the connection's log
  // lines as reLog events; without it they go nowhere.
  void SetOnChange(TOnRosterChange AOnChange) { FOnChange = std::move(AOnChange); }
  void SetOnEvent(TOnRosterEvent AOnEvent);

  const TClientList& ClientList() const { return *FClientList; }
  const TUDPMessageList& MsgList() const { return *FMsgList; }
  // Valid from Start on.
  const TUDPConnection& Connection() const { return *FConnection; }
  double LastFind() const { return FLastFind; }

 private:
  // Drops every listed client that a pending request went to.
  void DropUnanswered();
  // The index of the client pending entry AEntry went to; -1 when it is not listed.
  int32_t ListedDestination(int32_t AEntry) const;
  bool RescanDue() const;
  // Tells the observer that the client at AIndex is about to leave the list.
  void NotifyDropped(int32_t AIndex, TDropReason AReason);
  void AddAnswer(std::unique_ptr<TClientInfo> AAnswer);
  void RefreshAnswer(int32_t AIndex, std::unique_ptr<TClientInfo> AAnswer);
  void Changed(TRosterChange::TKind AKind, int32_t AFirst = 0, int32_t ACount = 0,
               TRosterChange::TStage AStage = TRosterChange::rsAfter);
  // Removes the clients from AFirst to AFirst + ACount - 1 between the two stages of a removal.
  void RemoveRows(int32_t AFirst, int32_t ACount);
  void Notify(const TRosterEvent& AEvent);
  void ForwardLog();

  TRosterOptions FOptions;
  TOnRosterChange FOnChange;
  TOnRosterEvent FOnEvent;

  std::unique_ptr<TClientList> FClientList;
  std::unique_ptr<TUDPMessageList> FMsgList;
  std::unique_ptr<TUDPConnection> FConnection;
  std::unique_ptr<TServerTimer> FTimer;
  double FLastFind = 0;
};
