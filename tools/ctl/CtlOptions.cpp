/*
 * Turns the command line of tovrin-ctl into checked options, or into an exit code with the text to
 * print. ParseCtlOptions registers the options of all commands in one parser, finds the command,
 * refuses options that the command does not take, then converts the values and checks how they
 * combine; the first mistake ends it. The lists of command names, format names and options per
 * command serve this parsing and are also open to callers. Names and enumerators are paired by
 * position, so the two lists of a pair must be changed together.
 */
#include "tools/ctl/CtlOptions.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QSet>
#include <cmath>

#include "cluster/TuningSettings.h"
#include "net/Address.h"
#include "roster/ClientWhere.h"

namespace tovrin {

namespace {

constexpr int32_t kHighestPort = 65535;
// One day; as 86,400,000 ms it still fits the int32_t in which the timeout is computed.
constexpr double kLongestTimeout = 86400.0;  // s

// %1 takes the lines of FieldList; another % followed by a digit in this text would be a place
// marker too. The exit codes told here have to agree with the kCtl constants that the commands
// return.
const QString kDescription = QStringLiteral(
    "Lists, watches and commands the calculation clients of the cluster, as the console does,\n"
    "for scripts.\n"
    "\n"
    "Commands:\n"
    "  list      ask every client once and print the answers\n"
    "  watch     print a line per client that joins, is dropped or changes, until interrupted\n"
    "  restart   send Restart to the selected clients\n"
    "  shutdown  send Shut_Down to the selected clients\n"
    "  cancel    cancel the selected clients' commands waiting for them to be idle\n"
    "  keygen FILE  write a new secret key to FILE (mode 0600, never overwritten; a missing\n"
    "            folder is made 0700) and its public key to FILE.pub, for --key-file,\n"
    "            CommandKeyFile and the clients' --trust; in a client's trusted copy, options\n"
    "            before the key limit its rights:\n"
    "            commands=restart,names=\"lab-*,gpu-*\",from=10.0.0.0/8 ed25519 ...\n"
    "  audit     print the record of commands (--since, --json), or check its chain (--verify)\n"
    "  silence add|list|remove  silences of alerts (tovrin-ctl silence --help)\n"
    "  completion bash|zsh  print the shell's completion script\n"
    "  history   print what the console recorded of the clients (--since, --events)\n"
    "\n"
    "Selection: one or more of --all, --name, --address, --where EXPR (restart, shutdown:\n"
    "required; list, watch: only the clients named). --where takes comparisons of the fields\n"
    "below, e.g. 'cores>=8 && os_version~\"Debian*\" && !verified'. Every command is recorded\n"
    "in the user's state folder (audit.jsonl) before it is sent; --dry-run prints the targets\n"
    "and sends nothing. --via URL hands restart, shutdown and cancel to a running tovrin-serve\n"
    "(it records and sends them, and holds --when-idle commands itself).\n"
    "\n"
    "Fields for --columns:\n%1\n"
    "\n"
    "Exit codes:\n"
    "  0  done; list: the listing completed, also with no client or none answering\n"
    "  1  a selection matched nobody; a command was declined or could not be sent, or its\n"
    "     effect was not seen (--wait)\n"
    "  2  usage error, also shutdown without --yes when standard input is not a terminal\n"
    "  3  the share directory cannot be read, no port can be bound, or a key file is\n"
    "     refused or cannot be written; the service of --via does not answer");

// The field names, a line of at most 90 characters after another.
QString FieldList() {
  // A line begins with one space and each name adds one before it, so names are indented by two. A
  // name moves to a new line when it would make the current one longer than 90: at 80 characters a
  // name of 9 still fits, one of 10 does not.
  QStringList lines{QStringLiteral(" ")};
  for (const QString& name : ClientFieldNames()) {
    if (lines.last().size() + 1 + name.size() > 90) lines << QStringLiteral(" ");
    lines.last() += QLatin1Char(' ') + name;
  }
  return lines.join(QLatin1Char('\n'));
}

// The options each command takes besides --share-dir, --port, --help and --version.
QSet<QString> OptionsOf(TCtlCommand ACommand) {
  // ParseCtlOptions compares long names without dashes against this set, so an option added to the
  // parser is refused with every command until it is named here. Restart and shutdown share the
  // set after the switch.
  switch (ACommand) {
    case TCtlCommand::List:
      return {"format", "json", "timeout", "columns", "no-headers",
              "all",    "name", "address", "where",   "send-budget"};
    case TCtlCommand::Watch:
      return {"json", "where", "send-budget"};
    case TCtlCommand::Keygen:
    case TCtlCommand::Completion:
      return {};
    case TCtlCommand::History:
      return {"format", "json", "name", "address", "since", "events"};
    case TCtlCommand::Audit:
      return {"json", "since", "verify"};
    case TCtlCommand::Cancel:
      return {"all", "name", "address", "where", "timeout", "via", "token-file"};
    case TCtlCommand::Restart:
    case TCtlCommand::Shutdown:
      break;
  }
  return {"all",        "name",       "address", "param",     "timeout",  "yes", "wait",
          "key-file",   "where",      "dry-run", "when-idle", "deadline", "via", "deadline-cancel",
          "token-file", "send-budget"};
}

// In the order of CtlCommandNames: CommandNamed uses the position of a name there as the index
// here. A name inserted there alone would shift the commands after it, and one appended alone
// would index past the end.
constexpr TCtlCommand kCommands[] = {
    TCtlCommand::List,     TCtlCommand::Watch,  TCtlCommand::Restart,
    TCtlCommand::Shutdown, TCtlCommand::Keygen, TCtlCommand::Completion,
    TCtlCommand::History,  TCtlCommand::Audit,  TCtlCommand::Cancel};

std::optional<TCtlCommand> CommandNamed(const QString& AName) {
  const qsizetype at = CtlCommandNames().indexOf(AName);
  return at < 0 ? std::nullopt : std::optional<TCtlCommand>(kCommands[at]);
}

// A positive count of minutes, hours or days ("90m", "24h", "7d"), as milliseconds; at most a
// year.
std::optional<int64_t> ParseSince(const QString& AText) {
  // The first digit excludes 0, so 0h fails here, and the limit of six digits keeps the product
  // far inside int64_t: 999999d is about 8.6e13 ms.
  static const QRegularExpression form(QStringLiteral("^([1-9][0-9]{0,5})([mhd])$"));
  const QRegularExpressionMatch match = form.match(AText);
  if (!match.hasMatch()) return std::nullopt;
  const int64_t unit = match.captured(2) == QLatin1String("m")   ? 60000
                       : match.captured(2) == QLatin1String("h") ? 3600000
                                                                 : 86400000;
  const int64_t ms = match.captured(1).toLongLong() * unit;
  // 366 days, so that a leap year fits: 366d and 8784h pass, 400d does not. The cast matters, as
  // 366 * 86400000 overflows a 32-bit int.
  if (ms > 366 * int64_t(86400000)) return std::nullopt;
  return ms;
}

}  // namespace

std::optional<TClientAddress> ParseAddress(const QString& AText) {
  const qsizetype colon = AText.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) return std::nullopt;
  const std::optional<QString> ip = CanonicalIPv4(AText.left(colon));
  bool ok = false;
  const int port = AText.mid(colon + 1).toInt(&ok);
  if (!ip || !ok || port < 1 || port > kHighestPort) return std::nullopt;
  return TClientAddress{*ip, port};
}

QStringList CtlCommandNames() {
  return {"list",       "watch",   "restart", "shutdown", "keygen",
          "completion", "history", "audit",   "cancel"};
}

QStringList CtlOptionsOf(TCtlCommand ACommand) {
  QStringList options;
  for (const QString& name : OptionsOf(ACommand)) options << QStringLiteral("--") + name;
  // A QSet has no fixed order, so the names are sorted for a stable result; the two options that
  // go with every command follow at the end, outside the sorting.
  options.sort();
  return options << QStringLiteral("--share-dir") << QStringLiteral("--port");
}

// FormatNamed maps these names by position, so their order has to match its array.
QStringList CtlFormatNames() { return {"text", "tsv", "json", "prometheus"}; }

// Tells only whether the name is a format at all; csv is accepted here whatever the command, and
// the caller decides whether a format suits it.
std::optional<TCtlFormat> FormatNamed(const QString& AName) {
  static const TCtlFormat formats[] = {TCtlFormat::Text, TCtlFormat::Tsv, TCtlFormat::Json,
                                       TCtlFormat::Prometheus};
  // history's alone, and so not among list's names.
  if (AName == QLatin1String("csv")) return TCtlFormat::Csv;
  const qsizetype at = CtlFormatNames().indexOf(AName);
  return at < 0 ? std::nullopt : std::optional<TCtlFormat>(formats[at]);
}

// ExitCode tells the caller how to go on: from 0 up, parsing has ended the run and Output or Error
// holds the text to print; otherwise Options is ready for the command. The order of the steps
// matters: the command must be known before its options are checked, the format before --columns
// and --no-headers, and the single values before the checks of how they combine.
TCtlParsed ParseCtlOptions(const QStringList& AArguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(kDescription.arg(FieldList()));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Show the version and exit."));
  // A misspelt option is an error of the parser itself, while a known one given with the wrong
  // command passes it and is refused later by the check against OptionsOf. A new option therefore
  // needs an entry in both places.
  parser.addOptions({
      help,
      version,
      {QStringLiteral("format"),
       QStringLiteral("list: text (default), tsv, json or prometheus; history: text, json or csv."),
       QStringLiteral("format")},
      {{QStringLiteral("o"), QStringLiteral("columns")},
       QStringLiteral("list: the fields to show, comma-separated (text, tsv, json)."),
       QStringLiteral("fields")},
      {QStringLiteral("no-headers"), QStringLiteral("list: no line of captions (text, tsv).")},
      {QStringLiteral("since"),
       QStringLiteral("history: how far back, e.g. 1h, 24h (default), 7d; audit: only the lines "
                      "of this last while (default all)."),
       QStringLiteral("age")},
      {QStringLiteral("events"),
       QStringLiteral("history: the joins, drops, changes and commands instead of the samples.")},
      {QStringLiteral("json"), QStringLiteral("list: --format json; watch: one object a line.")},
      {QStringLiteral("share-dir"),
       QStringLiteral("Share directory (default: the console's, from its settings)."),
       QStringLiteral("dir")},
      {QStringLiteral("timeout"),
       QStringLiteral("Seconds to wait for answers, and with --wait for the effects (default 3)."),
       QStringLiteral("s")},
      {QStringLiteral("port"),
       QStringLiteral("UDP port to bind (default: the top free one of the console's ten)."),
       QStringLiteral("port")},
      {QStringLiteral("send-budget"),
       QStringLiteral("Bytes sent at most every 500 ms (default: the console's SendBytesPerDrain "
                      "setting)."),
       QStringLiteral("bytes")},
      {QStringLiteral("all"), QStringLiteral("Select every client.")},
      {QStringLiteral("name"),
       QStringLiteral(
           "Select the clients whose name matches the shell-style pattern (repeatable)."),
       QStringLiteral("glob")},
      {QStringLiteral("address"), QStringLiteral("Select the client at this address (repeatable)."),
       QStringLiteral("ip:port")},
      {QStringLiteral("param"), QStringLiteral("Parameter text of the command (default empty)."),
       QStringLiteral("text")},
      {QStringLiteral("yes"), QStringLiteral("shutdown: do not ask for confirmation.")},
      {QStringLiteral("wait"),
       QStringLiteral("Check that each client shows the command's effect.")},
      {QStringLiteral("where"),
       QStringLiteral("Only the clients this expression over their fields selects."),
       QStringLiteral("expr")},
      {QStringLiteral("dry-run"),
       QStringLiteral("restart, shutdown: print the targets and send nothing.")},
      {QStringLiteral("when-idle"),
       QStringLiteral("restart, shutdown: send to each target once it shows no job and an empty "
                      "queue; tovrin-ctl waits, with progress on standard error.")},
      {QStringLiteral("deadline"),
       QStringLiteral("With --when-idle: at this time from now (90s, 30m, 2h) the targets still "
                      "busy get the command anyway."),
       QStringLiteral("duration")},
      {QStringLiteral("deadline-cancel"),
       QStringLiteral("With --deadline: the targets still busy then get nothing.")},
      {QStringLiteral("verify"),
       QStringLiteral("audit: check the record's chain and name the first line that was "
                      "edited, removed or reordered.")},
      {QStringLiteral("via"),
       QStringLiteral("restart, shutdown, cancel: hand the command to the tovrin-serve at this "
                      "URL (http://127.0.0.1:9767) instead of sending or waiting here."),
       QStringLiteral("url")},
      {QStringLiteral("token-file"),
       QStringLiteral("With --via: the file (mode 0600) holding a token of scope command."),
       QStringLiteral("file")},
      {QStringLiteral("key-file"),
       QStringLiteral("Sign the commands with this secret key (default: the console's "
                      "CommandKeyFile setting, else unsigned)."),
       QStringLiteral("file")},
  });
  // This only describes the command for the help text; the parser does not check positional
  // arguments, so their number is checked below.
  parser.addPositionalArgument(
      QStringLiteral("command"),
      QStringLiteral("list, watch, restart, shutdown, cancel, history, audit, keygen FILE or "
                     "completion bash|zsh."));

  TCtlParsed result;
  // Captures result by reference and returns a copy of it, so a failing check needs one return
  // statement. Options filled in so far stay in the copy and are not to be used beside kCtlUsage.
  const auto usageError = [&result](const QString& text) {
    result.ExitCode = kCtlUsage;
    result.Error = QStringLiteral("tovrin-ctl: %1\nTry 'tovrin-ctl --help'.\n").arg(text);
    return result;
  };
  // parse() only reports errors, where process() would print them and end the program itself.
  if (!parser.parse(AArguments)) return usageError(parser.errorText());
  // Help and version come before the look at the command, so both work without one or beside an
  // unknown one.
  if (parser.isSet(help)) {
    result.ExitCode = kCtlOk;
    result.Output = parser.helpText();
    return result;
  }
  if (parser.isSet(version)) {
    result.ExitCode = kCtlOk;
    result.Output = QStringLiteral("tovrin-ctl %1\n").arg(QStringLiteral(TOVRIN_VERSION));
    return result;
  }
  const QStringList positional = parser.positionalArguments();
  if (positional.isEmpty()) return usageError(QStringLiteral("No command given."));
  const std::optional<TCtlCommand> command = CommandNamed(positional.first());
  if (!command) return usageError(QStringLiteral("Unknown command '%1'.").arg(positional.first()));
  // Keygen and completion take one operand after the command, the others none. A missing operand
  // is checked before surplus ones so that the message can say what is needed.
  const bool operand = *command == TCtlCommand::Keygen || *command == TCtlCommand::Completion;
  const qsizetype operands = operand ? 1 : 0;
  if (*command == TCtlCommand::Keygen && positional.size() < 2)
    return usageError(QStringLiteral("keygen needs the file to write."));
  if (*command == TCtlCommand::Completion &&
      (positional.size() < 2 || !QStringList{"bash", "zsh"}.contains(positional.at(1))))
    return usageError(QStringLiteral("completion needs the shell: bash or zsh."));
  // Names the first surplus argument: with "keygen a b" that is b at index 2, with "list a" it is
  // a at index 1.
  if (positional.size() > 1 + operands)
    return usageError(QStringLiteral("Unexpected argument '%1'.").arg(positional.at(1 + operands)));

  TCtlOptions& o = result.Options;
  o.Command = *command;
  const QSet<QString> allowed = OptionsOf(o.Command);
  // Only the options given are looked at. Help and version have returned above, so o is the one
  // short name left; it becomes columns, the name that OptionsOf uses.
  for (QString name : parser.optionNames()) {
    if (name == QLatin1String("o")) name = QStringLiteral("columns");
    if (name == QLatin1String("share-dir") || name == QLatin1String("port")) continue;
    if (!allowed.contains(name))
      return usageError(QStringLiteral("--%1 does not go with %2.").arg(name, positional.first()));
  }

  // In a script, --share-dir "$DIR" with DIR unset arrives as an empty value, which is refused
  // here.
  if (parser.isSet(QStringLiteral("share-dir"))) {
    o.ShareDir = parser.value(QStringLiteral("share-dir"));
    if (o.ShareDir.isEmpty()) return usageError(QStringLiteral("--share-dir needs a directory."));
  }
  if (parser.isSet(QStringLiteral("port"))) {
    bool ok = false;
    const int port = parser.value(QStringLiteral("port")).toInt(&ok);
    if (!ok || port < 1 || port > kHighestPort)
      return usageError(QStringLiteral("Invalid value '%1' for --port: expected 1 to 65535.")
                            .arg(parser.value(QStringLiteral("port"))));
    o.Port = port;
  }
  // Option and setting share one range, so they accept the same values. TuningRange has to know
  // this setting name, as its result is dereferenced at once.
  if (parser.isSet(QStringLiteral("send-budget"))) {
    // The setting's own range: below it no datagram of the largest size would leave.
    const TTuningRange& range = *TuningRange(QStringLiteral("SendBytesPerDrain"));
    bool ok = false;
    const int bytes = parser.value(QStringLiteral("send-budget")).toInt(&ok);
    if (!ok || bytes < range.Minimum || bytes > range.Maximum)
      return usageError(
          QStringLiteral("Invalid value '%1' for --send-budget: expected bytes from %2 to %3.")
              .arg(parser.value(QStringLiteral("send-budget")))
              .arg(range.Minimum)
              .arg(range.Maximum));
    o.SendBudget = bytes;
  }
  if (parser.isSet(QStringLiteral("timeout"))) {
    bool ok = false;
    const double seconds = parser.value(QStringLiteral("timeout")).toDouble(&ok);
    // Written as a negated range so that nan is refused too, since each comparison with it is
    // false. The upper bound refuses inf.
    if (!ok || !(seconds > 0 && seconds <= kLongestTimeout))
      return usageError(
          QStringLiteral("Invalid value '%1' for --timeout: expected seconds above 0, up to %2.")
              .arg(parser.value(QStringLiteral("timeout")))
              .arg(kLongestTimeout));
    // Rounded to whole milliseconds and raised to at least 1, so 0.0001 s gives 1 instead of 0;
    // 2.5 s gives 2500.
    o.TimeoutMs = std::max(1, int32_t(std::lround(seconds * 1000.0)));
  }

  const bool json = parser.isSet(QStringLiteral("json"));
  if (json) o.Format = TCtlFormat::Json;
  if (parser.isSet(QStringLiteral("format"))) {
    const QString format = parser.value(QStringLiteral("format"));
    const std::optional<TCtlFormat> named = FormatNamed(format);
    if (!named)
      return usageError(QStringLiteral("Invalid value '%1' for --format: expected %2.")
                            .arg(format, CtlFormatNames().join(QStringLiteral(", "))));
    // --json beside --format json says the same thing twice and is accepted; beside another format
    // it is refused rather than one of them winning silently.
    if (json && *named != TCtlFormat::Json)
      return usageError(
          QStringLiteral("--json and --format %1 contradict each other.").arg(format));
    // csv is history's, tsv and the exposition are list's.
    const bool fits = o.Command == TCtlCommand::History
                          ? *named != TCtlFormat::Tsv && *named != TCtlFormat::Prometheus
                          : *named != TCtlFormat::Csv;
    // Only list and history reach this test with a format, since OptionsOf names --format for no
    // other command.
    if (!fits)
      return usageError(QStringLiteral("Invalid value '%1' for --format: expected %2.")
                            .arg(format, o.Command == TCtlCommand::History
                                             ? QStringLiteral("text, json or csv")
                                             : QStringLiteral("text, tsv, json or prometheus")));
    o.Format = *named;
  }
  if (parser.isSet(QStringLiteral("columns"))) {
    if (o.Format == TCtlFormat::Prometheus)
      return usageError(QStringLiteral("--columns does not go with --format prometheus."));
    // Repeated options and comma lists are merged into one: "-o a,b -o c" is looked up as a, b, c,
    // and the columns keep that order. Columns stores the pointers that FindClientField returns,
    // so the fields must outlive the options.
    for (const QString& name : parser.values(QStringLiteral("columns")).join(',').split(',')) {
      const TClientField* field = FindClientField(name.trimmed());
      if (!field)
        return usageError(QStringLiteral("Unknown field '%1' for --columns: expected %2.")
                              .arg(name, ClientFieldNames().join(QStringLiteral(", "))));
      o.Columns.push_back(field);
    }
  }
  o.Headers = !parser.isSet(QStringLiteral("no-headers"));
  if (!o.Headers && o.Format != TCtlFormat::Text && o.Format != TCtlFormat::Tsv)
    return usageError(QStringLiteral("--no-headers goes only with the text and tsv formats."));

  TCtlSelection& s = o.Selection;
  s.All = parser.isSet(QStringLiteral("all"));
  s.NamePatterns = parser.values(QStringLiteral("name"));
  for (const QString& text : parser.values(QStringLiteral("address"))) {
    const std::optional<TClientAddress> address = ParseAddress(text);
    if (!address)
      return usageError(
          QStringLiteral("Invalid value '%1' for --address: expected IPv4:PORT.").arg(text));
    s.Addresses.push_back(*address);
  }
  if (parser.isSet(QStringLiteral("since"))) {
    const std::optional<int64_t> since = ParseSince(parser.value(QStringLiteral("since")));
    if (!since)
      return usageError(
          QStringLiteral("Invalid value '%1' for --since: expected minutes, hours or days such as "
                         "90m, 24h or 7d.")
              .arg(parser.value(QStringLiteral("since"))));
    o.SinceMs = *since;
    // Tells a typed period from the default in SinceMs: by the help text, without --since history
    // goes back 24 hours while audit prints the whole record.
    o.SinceGiven = true;
  }
  o.Events = parser.isSet(QStringLiteral("events"));
  if (parser.isSet(QStringLiteral("where"))) {
    // The expression is parsed here so that a syntax error is a usage error before any client is
    // asked or commanded. The shared pointer to a const expression lets copies of the options
    // share one parsed expression.
    try {
      s.Where = std::make_shared<const TWhereExpression>(
          ParseClientWhere(parser.value(QStringLiteral("where"))));
    } catch (const EWhereSyntax& e) {
      return usageError(e.Message());
    }
  }
  if (parser.isSet(QStringLiteral("deadline"))) {
    const std::optional<int64_t> duration = ParseDuration(parser.value(QStringLiteral("deadline")));
    if (!duration)
      return usageError(QStringLiteral("Invalid value '%1' for --deadline: expected a duration "
                                       "such as 90s, 30m or 2h.")
                            .arg(parser.value(QStringLiteral("deadline"))));
    o.DeadlineMs = *duration;
  }
  o.DryRun = parser.isSet(QStringLiteral("dry-run"));
  o.WhenIdle = parser.isSet(QStringLiteral("when-idle"));
  o.DeadlineCancel = parser.isSet(QStringLiteral("deadline-cancel"));
  o.Verify = parser.isSet(QStringLiteral("verify"));
  // A deadline ends the wait for busy targets, so it has no meaning without that wait. DeadlineMs
  // 0 stands for no deadline.
  if ((o.DeadlineMs > 0 || o.DeadlineCancel) && !o.WhenIdle)
    return usageError(QStringLiteral("--deadline and --deadline-cancel go with --when-idle."));
  if (o.DeadlineCancel && o.DeadlineMs == 0)
    return usageError(QStringLiteral("--deadline-cancel needs --deadline."));
  // value() gives an empty string for an option that was not given, so an empty --param or
  // --key-file reads the same as none.
  o.Param = parser.value(QStringLiteral("param"));
  o.Yes = parser.isSet(QStringLiteral("yes"));
  o.KeyFile = parser.value(QStringLiteral("key-file"));
  if (o.Command == TCtlCommand::Keygen) o.KeygenFile = positional.at(1);
  if (o.Command == TCtlCommand::Completion) o.Shell = positional.at(1);
  o.Wait = parser.isSet(QStringLiteral("wait"));
  // --when-idle delays the sending, --wait watches for the effect after it; one run does only one
  // of them.
  if (o.WhenIdle && o.Wait)
    return usageError(QStringLiteral("--when-idle and --wait do not go together."));
  o.Via = parser.value(QStringLiteral("via"));
  o.TokenFile = parser.value(QStringLiteral("token-file"));
  // The checks below take an empty Via for no --via at all, so an empty URL has to be refused
  // here, before it can pass for a command to be sent without the service.
  if (parser.isSet(QStringLiteral("via")) && o.Via.isEmpty())
    return usageError(QStringLiteral("--via needs the service's URL."));
  // --via and --token-file are needed as a pair; the two tests cover one direction each, so that
  // the message names the option that is missing.
  if (!o.TokenFile.isEmpty() && o.Via.isEmpty())
    return usageError(QStringLiteral("--token-file goes with --via."));
  if (!o.Via.isEmpty() && o.TokenFile.isEmpty())
    return usageError(QStringLiteral("--via needs --token-file, a token of scope command."));
  if (!o.Via.isEmpty() && (o.Wait || !o.KeyFile.isEmpty()))
    return usageError(
        QStringLiteral("--via goes without --wait and --key-file: the service signs and sends."));
  const bool commands = o.Command == TCtlCommand::Restart || o.Command == TCtlCommand::Shutdown ||
                        o.Command == TCtlCommand::Cancel;
  // Restart, shutdown and cancel never fall back on all clients: a missing selection is an error,
  // and the widest one has to be asked for with --all. The other commands go on without a
  // selection; history then takes every recorded client.
  if (commands && s.Empty())
    return usageError(
        QStringLiteral(
            "%1 needs a selection: --all, --name GLOB, --address IP:PORT or --where EXPR.")
            .arg(positional.first()));
  return result;
}

}  // namespace tovrin
