#pragma once
// TClientAgent: the calculation client's side of the protocol, for a calculation program. It
// listens on a UDP port of its own, leaves a presence file in the client folder so that the
// console finds it, answers every "Client_Info" request with the description the program keeps
// up to date, and hands the console's "Restart" and "Shut_Down" commands to the program.
//
// What the agent does by itself, before the program's callback is told:
//   "Client_Info" request  answered with the description (umtInfo "Client_Info", ReplyID the
//                          request's MessageID), sent to the SenderIP and SenderPort that the
//                          request names; the connection passes only requests whose datagram
//                          comes from that port (a host with two interfaces may send from its
//                          other address), and the answers are limited per address (Limits).
//   "Restart"              the presence file is rewritten with a new FileID (which is how the
//                          console's side sees that the command arrived); then OnRestart.
//   "Shut_Down"            the presence file is removed, nothing more is answered or carried
//                          out, the agent stops (as Stop does); then OnShutDown. The program is
//                          expected to end.
//   anything else          ignored (and logged).
// The parameter of a command is handed over as text; the agent never executes or opens it.
//
// Limits: a request is small and its answer several times larger,
// and a request's declared sender is not proven, so an agent that answered everything would
// reflect a flood, amplified, at whatever address a forger names. Every limit is keyed by the
// address the datagram came from, never by the one it declares (which a forger would write to
// spend the console's allowance). By default it answers one source address (keyed by IP: the
// ports of one host share a bucket) a burst of 10, then 5 a second,
// and all addresses together a burst of 50, then 20 a second, so that spoofed sources spread
// over many addresses cannot multiply it; the console asks each client once a tick and never
// meets either. The total is shared (net/FairShare.h): a source within its share, and a source
// answered in every 10 s of the last minute, is answered even while others use the total up.
// "Restart" (a rewrite of the presence file) is limited the same way. Requests and commands over a
// limit are left alone and logged under the log limit: each source address has a burst of 10 lines,
// then 5 a second; the rest is counted and told as "<source>: N lines suppressed", before the
// source's next line or about 10 s later. The tables of all these limits hold 4096 addresses at
// most, the least recently heard going first. A signed command is checked cheaply first (a key not
// trusted, another destination, a stale stamp or a nonce seen cost no signature check), then each
// source has a burst of 10 signature checks, then 5 a second, so that bad signatures from one host
// cannot take the agent's processor. The connection's own lines (LogConnection) are not limited.
//
// ABI: the agent's state lies behind a private implementation, so that this header, the whole
// of the agent a program sees, stays the same while the connection, the limits and the trust
// rules change behind it (README, "Libraries for other programs").
//
// Lifetime: the constructor binds nothing; Start binds and writes the presence file, Stop (or
// the destructor) removes it and closes the connection, sending what is still queued first.
// After Stop, Start may be called again (a new presence file, a new FileID).
//
// Threads: the agent's connection, timers and presence file live on its TAgentThread: the one
// passed in the options (shared with other agents), else one of its own. The program's threads
// need no event loop, but a QCoreApplication must exist (created before Start, on the main
// thread, exec never needed) for as long as the agent runs: Qt delivers no socket or timer
// event without one.
//   - The constructor, Start, Stop and the destructor may be called from any thread; they wait
//     for the agent's thread. Called inside TAgentThread::Run they work at once: a program that
//     starts or stops many agents does so in one Run, since every hand-over costs the thread a
//     pass over all the sockets it serves. Start and Stop must not overlap.
//   - UpdateDescription, Description, Running, Finished, IP, Port, PresencePath and
//     PresenceFileID may be called from any thread at any time.
//   - The Set* callbacks are set before Start and not changed while the agent runs.
//   - Every callback runs on the agent's thread, one at a time (with a shared thread, also one
//     at a time with the other agents' callbacks): keep them short, since while one runs no
//     agent of that thread answers. A callback may call UpdateDescription and the getters; it
//     must not call Start or Stop nor destroy the agent (hand that to another thread).
//
// Errors: Start returns false and leaves nothing behind (no socket, no presence file) when no
// QCoreApplication exists, the client folder cannot be created, the first port is outside 1 to
// 65535, there is no local IPv4 address or none of the ports tried can be bound, or the presence
// file cannot be written; the reason is Error() and ErrorText(), and it is logged. A presence file
// that cannot be rewritten on "Restart" is logged; the old one stays. Datagrams the system refuses
// are tried again every 500 ms, three times at most; an answer given up so is logged.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "agent/AgentThread.h"
#include "cluster/ClientInfo.h"
#include "platform/Export.h"

namespace tovrin {

// A command as the console sent it.
struct TAgentCommand {
  QString Name;                  // "Restart" or "Shut_Down"
  std::optional<QString> Param;  // nothing when the contents hold no readable parameter
  QString SenderIP;              // where the command came from
  int32_t SenderPort = -1;
};

using TOnAgentCommand = std::function<void(const TAgentCommand& ACommand)>;
// AInfo is the copy of the description that this one answer carries.
using TOnAgentDescribe = std::function<void(TClientInfo& AInfo)>;
// Whether to answer a "Client_Info" request from that address.
using TOnAgentRequest = std::function<bool(const QString& AIP, int32_t APort)>;
// One line, in English. Text from the network (request names, parameters) is in it as it came:
// escape it before it reaches a terminal.
using TOnAgentLog = std::function<void(const QString& ALine)>;

enum class TAgentError {
  None,
  NoApplication,  // no QCoreApplication exists
  ClientFolder,   // the client folder cannot be created
  InvalidPort,    // the first port is outside 1 to 65535
  NoPort,         // no local IPv4 address, or none of the ports tried is free
  PresenceFile,   // the presence file cannot be written
};

// ShareDir + "Clients_V4/", where the console looks for presence files.
TOVRIN_API QString ClientFolderOf(const QString& AShareDir);

struct TClientAgentOptions {
  // The share directory; the presence file goes to ClientFolderOf(ShareDir), created when
  // missing. ClientDir, when not empty, names the folder directly.
  QString ShareDir;
  QString ClientDir;
  // The ports FirstPort to FirstPort + 9 are tried in turn (never above 65535).
  int32_t FirstPort = 21000;
  // Names the presence file "<Host>_<port>.clt"; LocalComputerName() when empty.
  QString Host;
  // What the program tells about itself: this machine's values unless it sets others, and the
  // running program's path (/proc/self/exe) as ExeLocation when it leaves that empty. IPAddress
  // and IPPort are the agent's. Filling it reads this machine's cached values, which are not
  // locked: make the options of all agents on one thread. It lets LocalCoreCount's EInvalidOp
  // through.
  TClientInfo Description;
  // Shared with other agents; must outlive the agent. Null: the agent starts a thread of its own.
  TAgentThread* Thread = nullptr;
  // Each answer leaves this many ms after its request; answers still waiting at Stop are dropped.
  int32_t AnswerDelay = 0;
  // The connection's own lines (set-up, every datagram) go to the log callback too.
  bool LogConnection = false;
  // Who may command the agent: with trusted keys, only "Restart" and "Shut_Down" signed by one
  // of them are carried out. TrustFiles are consoles' public key files (FILE.pub of tovrin-ctl
  // keygen; a line may limit a key's rights, see tovrin-ctl(1)), TrustDir a folder whose ".pub"
  // files are trusted too. ClientKeyFile: the agent's own secret key, which signs every answer
  // so that a console can tell them from forged ones. All empty: any sender, answers unsigned.
  // The constructor reads them, with the checks of tovrin-client's options, and throws Exception
  // naming the file and why for one that cannot be used.
  QStringList TrustFiles;
  QString TrustDir;
  QString ClientKeyFile;
};

// The options of the project's own programs (limits, trust rules, address source): declared in
// agent/ClientAgentSetup.h, which is not installed.
struct TClientAgentSetup;
class TClientAgentImpl;

class TOVRIN_API TClientAgent {
 public:
  // Nothing is bound or written yet.
  explicit TClientAgent(TClientAgentOptions AOptions);
  explicit TClientAgent(const TClientAgentSetup& ASetup);
  // Stop(), then ends the agent's own thread if it has one.
  ~TClientAgent();
  TClientAgent(const TClientAgent&) = delete;
  TClientAgent& operator=(const TClientAgent&) = delete;

  // Binds the first free port and writes the presence file; true when running afterwards
  // (also when it already ran). False as described under Errors above.
  bool Start();
  // Removes the presence file, sends what is queued (answers still waiting for their delay are
  // dropped) and closes the connection. Nothing when not running. No callback follows.
  void Stop();

  // Commands refused by the trust rules, since construction.
  int64_t RefusedCommands() const;

  TAgentError Error() const;
  QString ErrorText() const;  // of the last failed Start; empty after a successful one
  bool Running() const;
  // True once a "Shut_Down" has stopped the agent; a Start clears it.
  bool Finished() const;

  // Changes the description under the agent's lock; the next answer carries the change.
  // AChange must not call back into the agent.
  void UpdateDescription(const std::function<void(TClientInfo&)>& AChange);
  // A copy of the description, with the address of the last Start.
  TClientInfo Description() const;

  // The announced address and the bound port; empty and -1 before the first Start.
  QString IP() const;
  int32_t Port() const;
  // The presence file of the last Start and the FileID it holds; empty and 0 before.
  QString PresencePath() const;
  int32_t PresenceFileID() const;

  void SetOnRestart(TOnAgentCommand ACallback);
  // After the agent has stopped: presence file removed, connection closed.
  void SetOnShutDown(TOnAgentCommand ACallback);
  // Before each answer, on its own copy of the description.
  void SetOnDescribe(TOnAgentDescribe ACallback);
  // Unset: every request is answered.
  void SetOnRequest(TOnAgentRequest ACallback);
  void SetOnLog(TOnAgentLog ACallback);

 private:
  std::unique_ptr<TClientAgentImpl> FImpl;
};

}  // namespace tovrin
