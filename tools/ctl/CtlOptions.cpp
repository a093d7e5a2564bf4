#include "tools/ctl/CtlOptions.h"

#include <QCommandLineParser>
#include <QSet>
#include <cmath>

#include "net/Address.h"

namespace tovrin {

namespace {

constexpr int32_t kHighestPort = 65535;
constexpr double kLongestTimeout = 86400.0;  // s

const QString kDescription = QStringLiteral(
    "Lists, watches and commands the calculation clients of the cluster, as the console does,\n"
    "for scripts.\n"
    "\n"
    "Commands:\n"
    "  list      ask every client once and print the answers\n"
    "  watch     print a line per client that joins, is dropped or changes, until interrupted\n"
    "  restart   send Restart to the selected clients\n"
    "  shutdown  send Shut_Down to the selected clients\n"
    "  keygen FILE  write a new secret key to FILE (mode 0600, never overwritten; a missing\n"
    "            folder is made 0700) and its public key to FILE.pub, for --key-file,\n"
    "            CommandKeyFile and the clients' --trust\n"
    "  completion bash|zsh  print the shell's completion script\n"
    "\n"
    "Selection: one or more of --all, --name, --address (restart, shutdown: required; list:\n"
    "only the clients named).\n"
    "\n"
    "Fields for --columns:\n%1\n"
    "\n"
    "Exit codes:\n"
    "  0  done; list: the listing completed, also with no client or none answering\n"
    "  1  a selection matched nobody; a command was declined or could not be sent, or its\n"
    "     effect was not seen (--wait)\n"
    "  2  usage error, also shutdown without --yes when standard input is not a terminal\n"
    "  3  the share directory cannot be read, no port can be bound, or a key file is\n"
    "     refused or cannot be written");

// The field names, a line of at most 90 characters after another.
QString FieldList() {
  QStringList lines{QStringLiteral(" ")};
  for (const QString& name : ClientFieldNames()) {
    if (lines.last().size() + 1 + name.size() > 90) lines << QStringLiteral(" ");
    lines.last() += QLatin1Char(' ') + name;
  }
  return lines.join(QLatin1Char('\n'));
}

// The options each command takes besides --share-dir, --port, --help and --version.
QSet<QString> OptionsOf(TCtlCommand ACommand) {
  switch (ACommand) {
    case TCtlCommand::List:
      return {"format", "json", "timeout", "columns", "no-headers", "all", "name", "address"};
    case TCtlCommand::Watch:
      return {"json"};
    case TCtlCommand::Keygen:
    case TCtlCommand::Completion:
      return {};
    case TCtlCommand::Restart:
    case TCtlCommand::Shutdown:
      break;
  }
  return {"all", "name", "address", "param", "timeout", "yes", "wait", "key-file"};
}

constexpr TCtlCommand kCommands[] = {TCtlCommand::List,    TCtlCommand::Watch,
                                     TCtlCommand::Restart, TCtlCommand::Shutdown,
                                     TCtlCommand::Keygen,  TCtlCommand::Completion};

std::optional<TCtlCommand> CommandNamed(const QString& AName) {
  const qsizetype at = CtlCommandNames().indexOf(AName);
  return at < 0 ? std::nullopt : std::optional<TCtlCommand>(kCommands[at]);
}

// IP:PORT with a dotted IPv4 address and a port from 1 to 65535.
std::optional<TClientAddress> ParseAddress(const QString& AText) {
  const qsizetype colon = AText.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) return std::nullopt;
  const std::optional<QString> ip = CanonicalIPv4(AText.left(colon));
  bool ok = false;
  const int port = AText.mid(colon + 1).toInt(&ok);
  if (!ip || !ok || port < 1 || port > kHighestPort) return std::nullopt;
  return TClientAddress{*ip, port};
}

}  // namespace

QStringList CtlCommandNames() {
  return {"list", "watch", "restart", "shutdown", "keygen", "completion"};
}

QStringList CtlOptionsOf(TCtlCommand ACommand) {
  QStringList options;
  for (const QString& name : OptionsOf(ACommand)) options << QStringLiteral("--") + name;
  options.sort();
  return options << QStringLiteral("--share-dir") << QStringLiteral("--port");
}

QStringList CtlFormatNames() { return {"text", "tsv", "json", "prometheus"}; }

std::optional<TCtlFormat> FormatNamed(const QString& AName) {
  static const TCtlFormat formats[] = {TCtlFormat::Text, TCtlFormat::Tsv, TCtlFormat::Json,
                                       TCtlFormat::Prometheus};
  const qsizetype at = CtlFormatNames().indexOf(AName);
  return at < 0 ? std::nullopt : std::optional<TCtlFormat>(formats[at]);
}

TCtlParsed ParseCtlOptions(const QStringList& AArguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(kDescription.arg(FieldList()));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Show the version and exit."));
  parser.addOptions({
      help,
      version,
      {QStringLiteral("format"), QStringLiteral("list: text (default), tsv, json or prometheus."),
       QStringLiteral("format")},
      {{QStringLiteral("o"), QStringLiteral("columns")},
       QStringLiteral("list: the fields to show, comma-separated (text, tsv, json)."),
       QStringLiteral("fields")},
      {QStringLiteral("no-headers"), QStringLiteral("list: no line of captions (text, tsv).")},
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
      {QStringLiteral("key-file"),
       QStringLiteral("Sign the commands with this secret key (default: the console's "
                      "CommandKeyFile setting, else unsigned)."),
       QStringLiteral("file")},
  });
  parser.addPositionalArgument(
      QStringLiteral("command"),
      QStringLiteral("list, watch, restart, shutdown, keygen FILE or completion bash|zsh."));

  TCtlParsed result;
  const auto usageError = [&result](const QString& text) {
    result.ExitCode = kCtlUsage;
    result.Error = QStringLiteral("tovrin-ctl: %1\nTry 'tovrin-ctl --help'.\n").arg(text);
    return result;
  };
  if (!parser.parse(AArguments)) return usageError(parser.errorText());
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
  const bool operand = *command == TCtlCommand::Keygen || *command == TCtlCommand::Completion;
  const qsizetype operands = operand ? 1 : 0;
  if (*command == TCtlCommand::Keygen && positional.size() < 2)
    return usageError(QStringLiteral("keygen needs the file to write."));
  if (*command == TCtlCommand::Completion &&
      (positional.size() < 2 || !QStringList{"bash", "zsh"}.contains(positional.at(1))))
    return usageError(QStringLiteral("completion needs the shell: bash or zsh."));
  if (positional.size() > 1 + operands)
    return usageError(
        QStringLiteral("Unexpected argument '%1'.").arg(positional.at(1 + operands)));

  TCtlOptions& o = result.Options;
  o.Command = *command;
  const QSet<QString> allowed = OptionsOf(o.Command);
  for (QString name : parser.optionNames()) {
    if (name == QLatin1String("o")) name = QStringLiteral("columns");
    if (name == QLatin1String("share-dir") || name == QLatin1String("port")) continue;
    if (!allowed.contains(name))
      return usageError(
          QStringLiteral("--%1 does not go with %2.").arg(name, positional.first()));
  }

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
  if (parser.isSet(QStringLiteral("timeout"))) {
    bool ok = false;
    const double seconds = parser.value(QStringLiteral("timeout")).toDouble(&ok);
    if (!ok || !(seconds > 0 && seconds <= kLongestTimeout))
      return usageError(
          QStringLiteral("Invalid value '%1' for --timeout: expected seconds above 0, up to %2.")
              .arg(parser.value(QStringLiteral("timeout")))
              .arg(kLongestTimeout));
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
    if (json && *named != TCtlFormat::Json)
      return usageError(
          QStringLiteral("--json and --format %1 contradict each other.").arg(format));
    o.Format = *named;
  }
  if (parser.isSet(QStringLiteral("columns"))) {
    if (o.Format == TCtlFormat::Prometheus)
      return usageError(QStringLiteral("--columns does not go with --format prometheus."));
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
  o.Param = parser.value(QStringLiteral("param"));
  o.Yes = parser.isSet(QStringLiteral("yes"));
  o.KeyFile = parser.value(QStringLiteral("key-file"));
  if (o.Command == TCtlCommand::Keygen) o.KeygenFile = positional.at(1);
  if (o.Command == TCtlCommand::Completion) o.Shell = positional.at(1);
  o.Wait = parser.isSet(QStringLiteral("wait"));
  const bool commands = o.Command == TCtlCommand::Restart || o.Command == TCtlCommand::Shutdown;
  if (commands && s.Empty())
    return usageError(
        QStringLiteral("%1 needs a selection: --all, --name GLOB or --address IP:PORT.")
            .arg(positional.first()));
  return result;
}

}  // namespace tovrin
