#pragma once
// The command line of tovrin-ctl.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cluster/ClientAddress.h"
#include "roster/WhereExpression.h"

namespace tovrin {

enum class TCtlCommand { List, Watch, Restart, Shutdown, Keygen, Audit };
enum class TCtlFormat { Text, Json, Prometheus };

// Which clients a command goes to: those that any of the criteria names (every client when only
// Where is given), and of them those that Where selects.
struct TCtlSelection {
  bool All = false;
  QStringList NamePatterns;  // shell-style patterns on the whole name
  std::vector<TClientAddress> Addresses;
  std::shared_ptr<const TWhereExpression> Where;  // null: no --where

  bool Named() const { return All || !NamePatterns.isEmpty() || !Addresses.empty(); }
  bool Empty() const { return !Named() && !Where; }
};

struct TCtlOptions {
  TCtlCommand Command = TCtlCommand::List;
  TCtlFormat Format = TCtlFormat::Text;
  QString ShareDir;             // empty: the console's
  int32_t TimeoutMs = 3000;     // the wait for answers, and with Wait for the effects
  std::optional<int32_t> Port;  // unset: the top of the console's range downwards
  TCtlSelection Selection;
  QString Param;
  bool Yes = false;
  bool Wait = false;
  bool DryRun = false;  // print the targets, send nothing
  // restart, shutdown: each target gets the command once it is idle; at the deadline (ms after
  // the start; 0: none) the rest get it anyway or, with DeadlineCancel, not at all.
  bool WhenIdle = false;
  int64_t DeadlineMs = 0;
  bool DeadlineCancel = false;
  // audit: the lines of the last SinceMs (0: all); Verify checks the chain instead.
  int64_t SinceMs = 0;
  bool Verify = false;
  // restart, shutdown: the secret key the commands are signed with; empty: the console's
  // CommandKeyFile setting, else unsigned.
  QString KeyFile;
  // keygen: the secret key file to write (and its ".pub" beside it).
  QString KeygenFile;
};

// Exit codes.
inline constexpr int kCtlOk = 0;
inline constexpr int kCtlNothing = 1;  // nothing matched, no client answered, an effect not seen
inline constexpr int kCtlUsage = 2;
inline constexpr int kCtlSetup = 3;  // the share directory cannot be read, no port can be bound

struct TCtlParsed {
  TCtlOptions Options;
  // -1: run with Options. Otherwise exit with this code after printing Output to standard
  // output (help, version) or Error to standard error (usage errors).
  int ExitCode = -1;
  QString Output;
  QString Error;
};

// Parses the arguments, the program name first. Never exits the process.
TCtlParsed ParseCtlOptions(const QStringList& AArguments);

// "90", "90s", "30m", "2h", "7d": a duration in ms above 0 and at most 366 days; nullopt for
// anything else.
std::optional<int64_t> ParseDuration(const QString& AText);

}  // namespace tovrin
