/*
 * Reads ed25519 public keys from files, each with optional limits written before it, and decides
 * whether a key's limits admit a command. LoadTrustedKeyLines gathers the lines of the named files
 * and then of a folder, FileLines reads one file, and ParseTrustedKeyLine turns a line into a key
 * and its rights, which Allows consults later. A limit that is not given admits everything of its
 * kind, so a faulty option refuses the whole line instead of being dropped.
 */
#include "net/KeyRights.h"

#include <QDir>
#include <QRegularExpression>

#include "net/Protocol.h"
#include "platform/CheckedFile.h"
#include "support/ShellGlob.h"

namespace tovrin {

namespace {

// Splits "a=b,c="d,e"" at the commas outside quotes into name and unquoted value; false for an
// unclosed quote or an entry without "=".
bool SplitOptions(const QByteArray& AText, std::vector<std::pair<QByteArray, QByteArray>>& AOut,
                  QString& AError) {
  qsizetype at = 0;
  while (at < AText.size()) {
    const qsizetype equals = AText.indexOf('=', at);
    const qsizetype comma = AText.indexOf(',', at);
    // A comma before the next "=" means an entry without a value: in "restart,names=x" the error
    // names "restart".
    if (equals < 0 || (comma >= 0 && comma < equals)) {
      AError = QStringLiteral("option '%1' has no value")
                   .arg(QString::fromUtf8(AText.mid(at, comma < 0 ? -1 : comma - at)));
      return false;
    }
    const QByteArray name = AText.mid(at, equals - at);
    QByteArray value;
    at = equals + 1;
    // A quote has meaning only straight after "=", and nothing escapes one inside a quoted value.
    if (at < AText.size() && AText[at] == '"') {
      const qsizetype close = AText.indexOf('"', at + 1);
      if (close < 0) {
        AError = QStringLiteral("the value of '%1' is not closed").arg(QString::fromUtf8(name));
        return false;
      }
      value = AText.mid(at + 1, close - at - 1);
      at = close + 1;
    } else {
      const qsizetype end = AText.indexOf(',', at);
      value = AText.mid(at, end < 0 ? -1 : end - at);
      at = end < 0 ? AText.size() : end;
    }
    // Only a quoted value can be followed by something other than a comma. A single comma at the
    // very end is accepted, as the loop then stops.
    if (at < AText.size()) {
      if (AText[at] != ',') {
        AError =
            QStringLiteral("expected ',' after the value of '%1'").arg(QString::fromUtf8(name));
        return false;
      }
      ++at;
    }
    AOut.emplace_back(name, value);
  }
  return true;
}

QStringList Items(const QByteArray& AValue) {
  QStringList items;
  // Blank pieces are dropped: "a,,b" gives two items and "," gives none, which the parser refuses
  // as an empty option.
  for (const QByteArray& item : AValue.split(','))
    if (!item.trimmed().isEmpty()) items << QString::fromUtf8(item.trimmed());
  return items;
}

// The usable lines of one file; throws EKeyFileError when it fails its checks or has none.
std::vector<TTrustedKeyLine> FileLines(const QString& APath, QStringList* ASkipped) {
  QByteArray bytes;
  try {
    bytes = ReadCheckedFile(APath, {TFileSecrecy::Shared, 1 << 20});
  } catch (const ECheckedFileError& e) {
    // The folder loop in LoadTrustedKeyLines catches only EKeyFileError; another type would end
    // the whole load there.
    throw EKeyFileError(e.Message());
  }
  std::vector<TTrustedKeyLine> lines;
  QStringList faults;
  int number = 0;
  for (const QByteArray& raw : bytes.split('\n')) {
    // Counted before blank and comment lines are passed over, so that a reported number is the
    // line's place in the file.
    ++number;
    const QByteArray line = raw.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    QString error;
    if (std::optional<TTrustedKeyLine> parsed = ParseTrustedKeyLine(line, error))
      lines.push_back(std::move(*parsed));
    else
      faults << QStringLiteral("%1:%2: %3").arg(APath).arg(number).arg(error);
  }
  if (lines.empty()) {
    // A file of one bad line is refused for that line's reason, as a one-key file always was.
    if (faults.size() == 1)
      throw EKeyFileError(faults.front().replace(QRegularExpression(QStringLiteral(":\\d+: ")),
                                                 QStringLiteral(": ")));
    throw EKeyFileError(QStringLiteral("%1: does not hold a usable ed25519 public key%2")
                            .arg(APath, faults.isEmpty() ? QString()
                                                         : QStringLiteral(" (") +
                                                               faults.join(QStringLiteral("; ")) +
                                                               QStringLiteral(")")));
  }
  // At least one line was usable here, so the bad ones are only reported.
  if (ASkipped) ASkipped->append(faults);
  return lines;
}

}  // namespace

// A file named in AFiles that yields no key ends the load with an exception, while such a file in
// AFolder is noted in ASkipped and passed over.
std::vector<TTrustedKeyLine> LoadTrustedKeyLines(const QStringList& AFiles, const QString& AFolder,
                                                 QStringList* ASkipped) {
  std::vector<TTrustedKeyLine> lines;
  const auto add = [&lines](std::vector<TTrustedKeyLine> AFrom) {
    // The first line for a key wins, along with its rights. A key limited to restart in a named
    // file stays so even if a folder file lists it without limits.
    for (TTrustedKeyLine& line : AFrom)
      if (std::none_of(lines.begin(), lines.end(),
                       [&](const TTrustedKeyLine& known) { return known.Key == line.Key; }))
        lines.push_back(std::move(line));
  };
  for (const QString& file : AFiles) add(FileLines(file, ASkipped));
  if (!AFolder.isEmpty()) {
    const QDir dir(AFolder);
    // Sorting by name makes the winner among duplicate keys independent of the order in which the
    // file system lists them.
    for (const QString& name : dir.entryList({QStringLiteral("*.pub")}, QDir::Files, QDir::Name)) {
      try {
        add(FileLines(dir.filePath(name), ASkipped));
      } catch (const EKeyFileError& e) {
        if (ASkipped) ASkipped->append(e.Message());
      }
    }
  }
  return lines;
}

// All three limits must hold, but one match within each is enough. A source that is not a dotted
// IPv4 address matches no network, so it fails once From has entries.
bool TKeyRights::Allows(const QString& ACommand, const QString& AClientName,
                        const QString& ASourceIP) const {
  // The list holds the protocol's own command words, as ParseTrustedKeyLine stored them, so
  // ACommand must be spelt that way.
  if (Commands && !Commands->contains(ACommand)) return false;
  if (!NamePatterns.isEmpty() &&
      std::none_of(NamePatterns.begin(), NamePatterns.end(), [&](const QString& pattern) {
        return ShellGlob(pattern).match(AClientName).hasMatch();
      }))
    return false;
  return From.empty() || std::any_of(From.begin(), From.end(), [&](const TIPv4Network& network) {
           return network.Contains(ASourceIP);
         });
}

std::optional<TTrustedKeyLine> ParseTrustedKeyLine(const QByteArray& ALine, QString& AError) {
  const QByteArray line = ALine.trimmed();
  TTrustedKeyLine parsed;
  QByteArray keyText = line;
  // Options are name=value pairs: a first word without "=" is the key's type.
  const qsizetype space = line.indexOf(' ');
  if (line.left(space < 0 ? line.size() : space).contains('=')) {
    // The options end at the first space outside quotes.
    bool quoted = false;
    qsizetype end = 0;
    while (end < line.size() && (quoted || (line[end] != ' ' && line[end] != '\t'))) {
      if (line[end] == '"') quoted = !quoted;
      ++end;
    }
    std::vector<std::pair<QByteArray, QByteArray>> options;
    if (!SplitOptions(line.left(end), options, AError)) return std::nullopt;
    for (size_t i = 0; i < options.size(); ++i) {
      const QByteArray& name = options[i].first;
      const QByteArray& value = options[i].second;
      // A second value would replace or widen the first: names="lab-*",names="*" would give
      // every client to a key its first option limits.
      if (std::any_of(options.begin(), options.begin() + std::ptrdiff_t(i),
                      [&](const auto& AEarlier) { return AEarlier.first == name; })) {
        AError = QStringLiteral("option '%1' is given twice").arg(QString::fromUtf8(name));
        return std::nullopt;
      }
      const QStringList items = Items(value);
      // An empty list means no limit to Allows, so names="" would otherwise open the key to every
      // client.
      if (items.isEmpty()) {
        AError = QStringLiteral("option '%1' is empty").arg(QString::fromUtf8(name));
        return std::nullopt;
      }
      if (name == "commands") {
        QStringList words;
        for (const QString& item : items) {
          // Case does not matter in the file, and both spellings of shutdown become the one
          // protocol word.
          const QString word = item.toLower();
          if (word == QLatin1String("restart"))
            words << protocol::kRestart;
          else if (word == QLatin1String("shutdown") || word == QLatin1String("shut_down"))
            words << protocol::kShutDown;
          else {
            AError = QStringLiteral("unknown command '%1' (restart, shutdown)").arg(item);
            return std::nullopt;
          }
        }
        parsed.Rights.Commands = words;
      } else if (name == "names") {
        parsed.Rights.NamePatterns = items;
      } else if (name == "from") {
        // One unreadable network refuses the line, so a key is never kept with only part of its
        // list.
        for (const QString& item : items) {
          const std::optional<TIPv4Network> network = TIPv4Network::Parse(item);
          if (!network) {
            AError = QStringLiteral("'%1' is not an IPv4 address or network").arg(item);
            return std::nullopt;
          }
          parsed.Rights.From.push_back(*network);
        }
      } else {
        // Ignoring a misspelt option, such as "name" for "names", would leave the key without the
        // limit its line asks for.
        AError = QStringLiteral("unknown option '%1' (commands, names, from)")
                     .arg(QString::fromUtf8(name));
        return std::nullopt;
      }
    }
    keyText = line.mid(end).trimmed();
  }
  // Without options keyText is still the whole trimmed line; with them it is what follows.
  const std::optional<TPublicKey> key = TPublicKey::FromText(keyText);
  if (!key) {
    AError = QStringLiteral("does not hold an ed25519 public key");
    return std::nullopt;
  }
  parsed.Key = *key;
  return parsed;
}

}  // namespace tovrin
