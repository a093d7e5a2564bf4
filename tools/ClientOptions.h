#pragma once
// The command line of tovrin-client.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "net/Address.h"

namespace tovrin {

struct TClientOptions {
  QString ShareDir;                // empty: the console's share directory
  int32_t Count = 1;               // simulated clients in this process
  int32_t Port = 21000;            // first port tried; each further client starts above the last
  double JobSeconds = 5.0;         // simulated duration of one job, 0.01 s at least
  std::optional<int32_t> Jobs;     // jobs to do before idling; for ever when unset
  std::optional<double> CPUSpeed;  // MHz; this machine's when unset
  std::optional<int32_t> Cores;    // this machine's offer when unset
  QString NameSuffix;
  std::optional<double> SilentAfter;  // seconds after the start; never when unset
  int32_t AnswerDelay = 0;            // ms
  bool Damaged = false;
  bool Verbose = false;
  // Who may command the clients (agent/ClientAgent.h, TAgentTrust); the key files are read when
  // the clients start.
  QStringList TrustFiles;      // consoles' public keys
  QString TrustDir;            // a folder of consoles' ".pub" files; empty: the setting
  QString ClientKeyFile;       // the clients' own secret key, signing their answers
  std::vector<TIPv4Network> AllowFrom;
  int32_t SignatureWindow = 60;  // seconds
};

struct TParsedOptions {
  TClientOptions Options;
  // -1: run with Options. Otherwise exit with this code after printing Output to standard
  // output (help, version: 0) or Error to standard error (usage errors: 2).
  int ExitCode = -1;
  QString Output;
  QString Error;
};

inline constexpr int kUsageExitCode = 2;
inline constexpr int32_t kMaxClients = 10000;

// Parses the arguments, the program name first. Never exits the process.
TParsedOptions ParseClientOptions(const QStringList& Arguments);

}  // namespace tovrin
