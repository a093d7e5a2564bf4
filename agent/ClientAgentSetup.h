#pragma once
// The agent's options beyond agent/ClientAgent.h, for the project's own programs and tests: the
// limits of answers, restarts and log lines, who may command the agent, where its local
// addresses come from, and a hook on each answer. Not installed: the shared library's users get
// the defaults told at the top of agent/ClientAgent.h.

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "agent/ClientAgent.h"
#include "net/Address.h"
#include "net/FairShare.h"
#include "net/KeyRights.h"
#include "net/LogLimiter.h"
#include "net/RateLimiter.h"
#include "net/ServerUDP.h"
#include "net/SigningKeys.h"
#include "platform/MemoryStream.h"

namespace tovrin {

// AContents: the answer's contents, the description written; what follows the end marker is
// ignored by readers, so a program may append to it.
using TOnAgentAnswer = std::function<void(TMemoryStream& AContents)>;

// The defaults are those told at the top of agent/ClientAgent.h.
struct TAgentLimits {
  TRateLimit AnswersPerAddress{10, 5, 4096};
  TFairShareLimit AllAnswers;
  TRateLimit RestartsPerAddress{10, 5, 4096};
  TFairShareLimit AllRestarts;
  TLogLimit LogLinesPerSource{TRateLimit{10, 5, 4096}, 10000};
  // Signature checks of commands per source address.
  TRateLimit VerificationsPerSource{10, 5, 4096};
  // The clock of all of them; the system's monotonic one when empty.
  TMillisecondClock Clock;
};

// Who may command an agent. With neither trusted keys nor allowed networks: anyone who reaches
// its port, as the protocol has it.
//   TrustedKeys  consoles whose signed "Restart" and "Shut_Down" are carried out: a command is
//                refused unless it is signed by one of them, for this agent's port at one of its
//                addresses, within SignatureWindowMs of this machine's clock and not before the
//                agent started, with a nonce not seen before (net/ReplayGuard.h).
//   AllowFrom    networks whose datagrams' source addresses may command. Weak: a source address
//                can be forged; for sites without keys.
// "Client_Info" requests are answered whatever these say. A refused command is counted
// (RefusedCommands), logged with its source, key ID and reason, and has no other effect.
struct TAgentTrust {
  std::vector<TPublicKey> TrustedKeys;
  // What each trusted key may command (net/KeyRights.h); a key without an entry may do all.
  std::map<TKeyID, TKeyRights> KeyRights;
  int64_t SignatureWindowMs = 60000;
  std::vector<TIPv4Network> AllowFrom;
  // Signs every answer, so that a console can pin this client's key and tell its answers from
  // forged ones. Null: answers go unsigned.
  std::shared_ptr<const TSecretKey> ClientKey;
};

// The trusted keys, with the rights their lines give them, of the key files ATrustFiles and the
// ".pub" files of ATrustDir (net/KeyRights.h), and the agent's own secret key. Throws
// EKeyFileError naming a named file that cannot be used, or a folder that holds no usable key
// while no file is named; a bad file in the folder is skipped and its reason added to ASkipped.
TAgentTrust LoadAgentTrust(const QStringList& ATrustFiles, const QString& ATrustDir,
                           const QString& AClientKeyFile, QStringList* ASkipped = nullptr);

struct TClientAgentSetup : TClientAgentOptions {
  // Where the local addresses come from (the first is the one announced); the socket layer's
  // list when empty.
  TLocalAddressSource Addresses;
  // When set (dotted IPv4): the one address bound, announced and sent from; Addresses is then
  // not asked.
  QString BindAddress;
  TAgentLimits Limits;
  // Who may command the agent, and the key it signs its answers with.
  TAgentTrust Trust;
  // After each answer's description is written, before it is sent.
  TOnAgentAnswer OnAnswer;
};

}  // namespace tovrin
