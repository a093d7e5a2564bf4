/*
 * Reads, searches and extends the token file. Loading is a checked read followed by a split into
 * lines, which ParseTokenLine takes one by one; the first bad line ends the whole load, so no
 * table holds part of a file. Lookup hashes the presented text and compares hashes. AddToken
 * passes through the same read and parse before it appends a line and replaces the file.
 */
#include "serve/Tokens.h"

#include <sodium.h>
#include <sys/stat.h>

#include <QFile>
#include <cerrno>

#include "platform/CheckedFile.h"

namespace tovrin {

namespace {

// Far more than any token file needs; a larger one is refused before it is read.
constexpr TFileRules kTokenFileRules{TFileSecrecy::Secret, 1 << 20};

[[noreturn]] void Refuse(const QString& AReason) {
  throw ETokenFileError(QStringLiteral("Token file %1").arg(AReason));
}

// Turns the file layer's exception into ETokenFileError, so that callers have one type to catch.
QByteArray ReadTokenFile(const QString& APath) {
  try {
    return ReadCheckedFile(APath, kTokenFileRules);
  } catch (const ECheckedFileError& error) {
    Refuse(error.Message());
  }
}

std::array<uint8_t, 32> Sha256(std::string_view AText) {
  std::array<uint8_t, 32> hash{};
  crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(AText.data()),
                     AText.size());
  return hash;
}

// '\r' counts as space because Parse splits at '\n' only: lines ending in CR LF read the same.
std::string_view Trimmed(std::string_view AText) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!AText.empty() && space(AText.front())) AText.remove_prefix(1);
  while (!AText.empty() && space(AText.back())) AText.remove_suffix(1);
  return AText;
}

// The next field of ALine separated by spaces or tabs; ALine moves past it.
std::string_view NextField(std::string_view& ALine) {
  // The separator after a field stays in ALine until the next call trims it. At the end of the
  // line the field comes back empty, which is how a missing one shows.
  ALine = Trimmed(ALine);
  size_t end = 0;
  while (end < ALine.size() && ALine[end] != ' ' && ALine[end] != '\t') ++end;
  const std::string_view field = ALine.substr(0, end);
  ALine.remove_prefix(end);
  return field;
}

}  // namespace

std::optional<TTokenScope> ParseTokenScope(std::string_view AText) {
  if (AText == "read") return TTokenScope::tsRead;
  if (AText == "command") return TTokenScope::tsCommand;
  return std::nullopt;
}

// A space would split the name into two fields and a leading '#' would turn its line into a
// comment; neither character is allowed.
bool ValidTokenName(const QString& AName) {
  if (AName.isEmpty() || AName.size() > 64) return false;
  for (const QChar c : AName) {
    const char16_t u = c.unicode();
    const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                    u == '.' || u == '_' || u == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<TTokenLine> ParseTokenLine(std::string_view ALine, QString& AError) {
  // An empty result stands for both a blank line and a bad one, so the caller tells them apart by
  // AError alone.
  AError.clear();
  std::string_view rest = Trimmed(ALine);
  if (rest.empty() || rest.front() == '#') return std::nullopt;
  const std::string_view name = NextField(rest);
  const std::string_view scope = NextField(rest);
  const std::string_view hash = NextField(rest);
  // Testing the last field covers all three, since a missing earlier one leaves it empty too:
  // "grafana read" has no hash. Anything left in rest is a fourth field.
  if (hash.empty() || !Trimmed(rest).empty()) {
    AError = QStringLiteral("does not hold NAME SCOPE SHA256-OF-TOKEN");
    return std::nullopt;
  }
  TTokenLine line;
  line.Name = QString::fromUtf8(name.data(), qsizetype(name.size()));
  if (!ValidTokenName(line.Name)) {
    AError = QStringLiteral("has a name of other characters than A-Z a-z 0-9 . _ -");
    return std::nullopt;
  }
  const std::optional<TTokenScope> parsed = ParseTokenScope(scope);
  if (!parsed) {
    AError = QStringLiteral("has a scope other than read or command");
    return std::nullopt;
  }
  line.Scope = *parsed;
  size_t length = 0;
  // With no end pointer, sodium_hex2bin fails on a character that is not a hexadecimal digit
  // instead of stopping there.
  if (hash.size() != 64 ||
      sodium_hex2bin(line.Hash.data(), line.Hash.size(), hash.data(), hash.size(), nullptr, &length,
                     nullptr) != 0 ||
      length != line.Hash.size()) {
    AError = QStringLiteral("has no SHA-256 of 64 hexadecimal digits");
    return std::nullopt;
  }
  return line;
}

TTokenTable TTokenTable::Parse(const QByteArray& AText, const QString& ASource) {
  std::vector<TTokenLine> lines;
  int32_t number = 0;
  for (const QByteArray& text : AText.split('\n')) {
    // Counted before parsing, so blank and comment lines count and the number matches the line in
    // the file.
    ++number;
    QString error;
    std::optional<TTokenLine> line =
        ParseTokenLine(std::string_view(text.constData(), size_t(text.size())), error);
    if (!error.isEmpty())
      Refuse(QStringLiteral("%1, line %2, %3").arg(ASource).arg(number).arg(error));
    if (line) lines.push_back(std::move(*line));
  }
  return TTokenTable(std::move(lines));
}

TTokenTable TTokenTable::Load(const QString& APath) { return Parse(ReadTokenFile(APath), APath); }

std::optional<TTokenScope> TTokenTable::Find(std::string_view APresented) const {
  const TTokenLine* line = FindLine(APresented);
  return line ? std::optional<TTokenScope>(line->Scope) : std::nullopt;
}

// If two lines hold the same hash, the later one wins. The pointer leads into FLines and lasts no
// longer than the table.
const TTokenLine* TTokenTable::FindLine(std::string_view APresented) const {
  const std::array<uint8_t, 32> hash = Sha256(APresented);
  const TTokenLine* found = nullptr;
  // Every line is compared, a match or not, so that the time does not depend on which matched.
  for (const TTokenLine& line : FLines)
    if (sodium_memcmp(line.Hash.data(), hash.data(), hash.size()) == 0) found = &line;
  return found;
}

bool TTokenTable::HasName(const QString& AName) const {
  for (const TTokenLine& line : FLines)
    if (line.Name == AName) return true;
  return false;
}

QByteArray NewToken() {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw ETokenFileError(QStringLiteral("No random source"));
  std::array<uint8_t, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // The length includes the ending null: 32 bytes are 256 bits, which at 6 bits a character take
  // 43 characters, so 44 in all.
  char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(bytes.data(), bytes.size());
  return QByteArray(text);
}

QByteArray TokenHashHex(std::string_view AToken) {
  const std::array<uint8_t, 32> hash = Sha256(AToken);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, hash.data(), hash.size());
  return QByteArray(hex);
}

QByteArray AddToken(const QString& APath, const QString& AName, TTokenScope AScope) {
  if (!ValidTokenName(AName))
    throw ETokenFileError(
        QStringLiteral("Token name %1 has other characters than A-Z a-z 0-9 . _ -").arg(AName));
  QByteArray text;
  // lstat looks at the name itself: a link whose target is gone still counts as present, where
  // stat would report ENOENT and the name would pass for free.
  struct stat info {};
  // A missing file is made; anything else at the name (a link included) must pass the checks.
  if (::lstat(QFile::encodeName(APath).constData(), &info) == 0 || errno != ENOENT) {
    text = ReadTokenFile(APath);
    // Parsing the whole text also refuses a file with a broken line, so nothing is appended to one
    // that would not load.
    if (TTokenTable::Parse(text, APath).HasName(AName))
      Refuse(QStringLiteral("%1: holds a token named %2 already").arg(APath, AName));
    // Without this the new entry would join an unfinished last line.
    if (!text.isEmpty() && !text.endsWith('\n')) text += '\n';
  }
  const QByteArray token = NewToken();
  text += AName.toUtf8() + ' ' + (AScope == TTokenScope::tsCommand ? "command" : "read") + ' ' +
          TokenHashHex(std::string_view(token.constData(), size_t(token.size()))) + '\n';
  // A file that Load would refuse is not written.
  if (text.size() > kTokenFileRules.MaxSize)
    Refuse(QStringLiteral("%1: would be larger than %2 bytes")
               .arg(APath)
               .arg(kTokenFileRules.MaxSize));
  try {
    // The token is returned only after this succeeds, so a caller never gets one whose line was
    // not written.
    WriteFileAtomically(APath, text, 0600);
  } catch (const ECheckedFileError& error) {
    Refuse(error.Message());
  }
  return token;
}

}  // namespace tovrin
