/*
 * Turns the argument list into a TParsedOptions without printing or exiting. QCommandLineParser
 * splits the arguments, help and version return early with code 0, and the numeric values then
 * pass through a TOptionReader that checks their ranges. The reader keeps the first error it is
 * given, so the order of the reads decides which of several bad values is reported. Numeric
 * defaults live in TClientOptions, because an absent option leaves its target untouched.
 */
#include "tools/ClientOptions.h"

#include <QCommandLineParser>
#include <limits>

namespace tovrin {

namespace {

constexpr int32_t kHighestPort = 65535;

// Reads checked values out of a parsed command line and remembers the first failure. It holds the
// parser by reference, so the parser must outlive it. Callers can read one option after another
// and look at Error() once afterwards.
class TOptionReader {
 public:
  explicit TOptionReader(const QCommandLineParser& parser) : FParser(parser) {}

  // Each leaves the target alone when the option is absent; a bad value is recorded.
  void Integer(const QString& name, int32_t low, int32_t high, int32_t& target) {
    if (!FParser.isSet(name) || !FError.isEmpty()) return;
    bool ok = false;
    // Parsed as 64 bits so that a value too large for int32_t is compared and not wrapped:
    // 4294967297 for --count is refused as above 10000 and does not turn into 1.
    const qlonglong value = FParser.value(name).trimmed().toLongLong(&ok);
    if (!ok || value < low || value > high) {
      Fail(name, QStringLiteral("an integer from %1 to %2").arg(low).arg(high));
      return;
    }
    target = int32_t(value);
  }
  // The optional stays unset when the option is absent, which callers must be able to tell from a
  // given 0. The plain int32_t local selects the overload above, so this does not call itself.
  void Integer(const QString& name, int32_t low, int32_t high, std::optional<int32_t>& target) {
    if (!FParser.isSet(name)) return;
    int32_t value = low;
    Integer(name, low, high, value);
    // After an earlier error the inner call returns at once and value is still low; without this
    // check that bound would be stored as if the user had given it.
    if (FError.isEmpty()) target = value;
  }
  // A number from `low` to `high`.
  void Number(const QString& name, double low, double high, double& target) {
    if (!FParser.isSet(name) || !FError.isEmpty()) return;
    bool ok = false;
    const double value = FParser.value(name).trimmed().toDouble(&ok);
    // Written as a negated range test because comparisons with NaN are false: "nan" converts
    // successfully but fails here, whereas value < low || value > high would let it through.
    if (!ok || !(value >= low && value <= high)) {
      Fail(name, QStringLiteral("a number from %1 to %2").arg(low).arg(high));
      return;
    }
    target = value;
  }
  // Works like the optional Integer: the target is set only by a value that was given, was in
  // range and followed no earlier error.
  void Number(const QString& name, double low, double high, std::optional<double>& target) {
    if (!FParser.isSet(name)) return;
    double value = low;
    Number(name, low, high, value);
    if (FError.isEmpty()) target = value;
  }
  // Later errors are dropped, so the user sees the cause met first. Checks made outside the
  // reader, such as the one for --share-dir, report through here too.
  void Fail(const QString& text) {
    if (FError.isEmpty()) FError = text;
  }
  const QString& Error() const { return FError; }

 private:
  void Fail(const QString& name, const QString& expected) {
    // The three-argument arg() substitutes in one pass, so a typed value that itself contains "%2"
    // is quoted as it stands.
    Fail(QStringLiteral("Invalid value '%1' for --%2: expected %3.")
             .arg(FParser.value(name), name, expected));
  }

  const QCommandLineParser& FParser;
  QString FError;
};

}  // namespace

TParsedOptions ParseClientOptions(const QStringList& Arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Simulated calculation clients of the cluster: each binds a UDP port, leaves a presence "
      "file in the client folder of the share directory, answers the console's Client_Info "
      "requests and obeys its Restart and Shut_Down commands.\n"
      "\n"
      "Exit codes:\n"
      "  0  stopped by a signal or by Shut_Down\n"
      "  1  the client folder cannot be created, no client could bind a port, or a key file\n"
      "     cannot be used\n"
      "  2  usage error"));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Show the version and exit."));
  // An entry with a value name as its third element expects a value; entries without one, such as
  // damaged and verbose, are plain flags.
  parser.addOptions({
      help,
      version,
      {QStringLiteral("share-dir"),
       QStringLiteral("Share directory (default: the console's, from its settings)."),
       QStringLiteral("dir")},
      {QStringLiteral("count"),
       QStringLiteral("Number of simulated clients, 1 to %1 (default 1).").arg(kMaxClients),
       QStringLiteral("n")},
      {QStringLiteral("port"), QStringLiteral("First UDP port to try (default 21000)."),
       QStringLiteral("port")},
      {QStringLiteral("job-seconds"),
       QStringLiteral("Seconds one simulated job takes (default 5)."), QStringLiteral("s")},
      {QStringLiteral("jobs"),
       QStringLiteral("Do this many jobs, then idle: no current job and an empty queue "
                      "(default: work for ever)."),
       QStringLiteral("n")},
      {QStringLiteral("cpu-mhz"),
       QStringLiteral("CPU speed to report in MHz (default: this machine's)."),
       QStringLiteral("mhz")},
      {QStringLiteral("cores"), QStringLiteral("Cores to offer (default: this machine's offer)."),
       QStringLiteral("n")},
      {QStringLiteral("name-suffix"),
       QStringLiteral("Text added to the client name computer:user, before the index."),
       QStringLiteral("text")},
      {QStringLiteral("silent-after"),
       QStringLiteral("Stop answering requests this many seconds after the start."),
       QStringLiteral("s")},
      {QStringLiteral("answer-delay"),
       QStringLiteral("Answer each request this many milliseconds late (default 0)."),
       QStringLiteral("ms")},
      {QStringLiteral("damaged"), QStringLiteral("Answer with a damaged description.")},
      {QStringLiteral("verbose"), QStringLiteral("Log the connection's own lines too.")},
      {QStringLiteral("trust"),
       QStringLiteral("Carry out Restart and Shut_Down only when signed by the console whose "
                      "public key this file holds (repeatable)."),
       QStringLiteral("file.pub")},
      {QStringLiteral("trust-dir"),
       QStringLiteral("Trust every console whose .pub file is in this folder too (default: "
                      "the TrustedKeysDir setting, if any)."),
       QStringLiteral("dir")},
      {QStringLiteral("client-key"),
       QStringLiteral("Sign every answer with this secret key (made by tovrin-ctl keygen)."),
       QStringLiteral("file")},
      {QStringLiteral("allow-from"),
       QStringLiteral("Carry out commands only from this source network, A.B.C.D[/N] "
                      "(repeatable). Weak: a source address can be forged; use keys."),
       QStringLiteral("net")},
      {QStringLiteral("signature-window"),
       QStringLiteral("Seconds a signed command's time stamp may differ from this machine's "
                      "clock (default 60)."),
       QStringLiteral("s")},
  });

  TParsedOptions result;
  // Fills the shared result and returns a copy of it, so a caller can return the call directly.
  // Options may be partly filled by then and count only while ExitCode is -1.
  const auto usageError = [&result](const QString& text) {
    result.ExitCode = kUsageExitCode;
    result.Error = QStringLiteral("tovrin-client: %1\nTry 'tovrin-client --help'.\n").arg(text);
    return result;
  };
  // parse() reports a failure through its return value, where process() would print the message
  // and exit the program itself.
  if (!parser.parse(Arguments)) return usageError(parser.errorText());
  // Help and version come before the value checks, so "--help --count 0" still prints the help. An
  // unknown option has already failed in parse() above.
  if (parser.isSet(help)) {
    result.ExitCode = 0;
    result.Output = parser.helpText();
    return result;
  }
  if (parser.isSet(version)) {
    result.ExitCode = 0;
    result.Output = QStringLiteral("tovrin-client %1\n").arg(QStringLiteral(TOVRIN_VERSION));
    return result;
  }
  if (!parser.positionalArguments().isEmpty())
    return usageError(
        QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));

  // A reference into result, so the values read below are part of what is returned at the end.
  TClientOptions& o = result.Options;
  TOptionReader read(parser);
  if (parser.isSet(QStringLiteral("share-dir"))) {
    o.ShareDir = parser.value(QStringLiteral("share-dir"));
    // An empty ShareDir means the console's directory, so an explicitly empty argument, as from an
    // unset shell variable, must be refused here or it would silently select that default.
    if (o.ShareDir.isEmpty()) read.Fail(QStringLiteral("--share-dir needs a directory."));
  }
  read.Integer(QStringLiteral("count"), 1, kMaxClients, o.Count);
  read.Integer(QStringLiteral("port"), 1, kHighestPort, o.Port);
  read.Number(QStringLiteral("job-seconds"), 0.01, 1e6, o.JobSeconds);
  read.Integer(QStringLiteral("jobs"), 0, std::numeric_limits<int32_t>::max() - 1, o.Jobs);
  read.Number(QStringLiteral("cpu-mhz"), 0.0, 1e7, o.CPUSpeed);
  read.Integer(QStringLiteral("cores"), 1, std::numeric_limits<int32_t>::max(), o.Cores);
  // Gives an empty string when the option is absent, which ClientName takes as no suffix.
  o.NameSuffix = parser.value(QStringLiteral("name-suffix"));
  read.Number(QStringLiteral("silent-after"), 0.0, 1e9, o.SilentAfter);
  read.Integer(QStringLiteral("answer-delay"), 0, std::numeric_limits<int32_t>::max(),
               o.AnswerDelay);
  o.Damaged = parser.isSet(QStringLiteral("damaged"));
  o.Verbose = parser.isSet(QStringLiteral("verbose"));
  o.TrustFiles = parser.values(QStringLiteral("trust"));
  o.TrustDir = parser.value(QStringLiteral("trust-dir"));
  o.ClientKeyFile = parser.value(QStringLiteral("client-key"));
  // The option is repeatable, and the loop goes on after a bad entry. Good entries may still be
  // added then, but the recorded error turns the whole result into a usage error.
  for (const QString& text : parser.values(QStringLiteral("allow-from"))) {
    const std::optional<TIPv4Network> network = TIPv4Network::Parse(text);
    if (!network)
      read.Fail(QStringLiteral("Invalid value '%1' for --allow-from: expected A.B.C.D or "
                               "A.B.C.D/N.")
                    .arg(text));
    else
      o.AllowFrom.push_back(*network);
  }
  read.Integer(QStringLiteral("signature-window"), 1, 3600, o.SignatureWindow);
  // Each client needs a port of its own: 65000 with 600 clients would end at 65599 and is refused,
  // while 64936 ends exactly at 65535 and passes. This is only the least room needed, as the pool
  // skips taken ports and may still run out. After an earlier error the test is skipped, since
  // Count or Port may then still hold a default.
  if (read.Error().isEmpty() && int64_t(o.Port) + o.Count - 1 > kHighestPort)
    read.Fail(QStringLiteral("%1 clients from port %2 need ports above %3.")
                  .arg(o.Count)
                  .arg(o.Port)
                  .arg(kHighestPort));
  if (!read.Error().isEmpty()) return usageError(read.Error());
  return result;
}

}  // namespace tovrin
