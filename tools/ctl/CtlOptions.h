#pragma once
// The command line of tovrin-ctl.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cluster/ClientAddress.h"
#include "roster/ClientFields.h"
#include "roster/WhereExpression.h"
#include "support/DurationText.h"

namespace tovrin {

enum class TCtlCommand {
  List,
  Watch,
  Restart,
  Shutdown,
  Keygen,
  Completion,
  History,
  Audit,
  Cancel
};
enum class TCtlFormat { Text, Tsv, Json, Prometheus, Csv };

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
  // list, watch, restart, shutdown: the bytes sent per drain of the queue (every 500 ms); unset:
  // the console's SendBytesPerDrain setting.
  std::optional<int32_t> SendBudget;
  // restart, shutdown: the clients the command goes to; cancel: the clients whose pending
  // command is cancelled; list: the clients listed (empty: all).
  TCtlSelection Selection;
  // list: the fields shown (-o), in order; empty: the format's own (every field for JSON).
  std::vector<const TClientField*> Columns;
  bool Headers = true;  // list as text or TSV: a first line of column captions or names
  QString Param;
  bool Yes = false;
  bool Wait = false;
  bool DryRun = false;  // print the targets, send nothing
  // restart, shutdown: each target gets the command once it is idle; at the deadline (ms after
  // the start; 0: none) the rest get it anyway or, with DeadlineCancel, not at all.
  bool WhenIdle = false;
  int64_t DeadlineMs = 0;
  bool DeadlineCancel = false;
  // audit: with SinceGiven only the lines of the last SinceMs, else all; Verify checks the chain
  // instead.
  bool SinceGiven = false;
  bool Verify = false;
  // restart, shutdown: the secret key the commands are signed with; empty: the console's
  // CommandKeyFile setting, else unsigned.
  QString KeyFile;
  // restart, shutdown, cancel: the tovrin-serve that takes the command (its URL) instead of this
  // tool, and the file of the token it is given with; empty: this tool sends or edits itself.
  QString Via;
  QString TokenFile;
  // history: how far back (1h, 24h, 7d...) and whether the events are printed instead of the
  // samples.
  int64_t SinceMs = 24 * 3600 * 1000;
  bool Events = false;
  // keygen: the secret key file to write (and its ".pub" beside it).
  QString KeygenFile;
  // completion: "bash" or "zsh".
  QString Shell;
};

// Exit codes, the same for every command (the table of --help and tovrin-ctl(1)).
inline constexpr int kCtlOk = 0;  // done; list: the listing completed, whoever answered
// A selection matched nobody, or a command was not sent (declined, not sendable) or its effect
// not seen.
inline constexpr int kCtlNothing = 1;
inline constexpr int kCtlUsage = 2;  // usage error; shutdown without --yes off a terminal
// The share directory cannot be read, no port can be bound, a key file is refused or cannot
// be written.
inline constexpr int kCtlSetup = 3;

struct TCtlParsed {
  TCtlOptions Options;
  // -1: run with Options. Otherwise exit with this code after printing Output to standard
  // output (help, version) or Error to standard error (usage errors).
  int ExitCode = -1;
  QString Output;
  QString Error;
};

// "list", "watch", "restart", "shutdown", "keygen", "completion", "history", "audit",
// "cancel", in TCtlCommand's order.
QStringList CtlCommandNames();
// The options that go with ACommand, "--format" each, sorted, then --share-dir and --port.
QStringList CtlOptionsOf(TCtlCommand ACommand);
// "text", "tsv", "json", "prometheus": the names --format takes, in TCtlFormat's order.
QStringList CtlFormatNames();
std::optional<TCtlFormat> FormatNamed(const QString& AName);

// IP:PORT with a dotted IPv4 address and a port from 1 to 65535.
std::optional<TClientAddress> ParseAddress(const QString& AText);

// Parses the arguments, the program name first. Never exits the process.
TCtlParsed ParseCtlOptions(const QStringList& AArguments);

}  // namespace tovrin
