#pragma once
// Who may use the service: a token file of one line per token, "NAME SCOPE SHA256-OF-TOKEN"
// (the hash in 64 lower- or upper-case hexadecimal digits), blank lines and lines beginning
// with '#' ignored. Only hashes are stored: the token itself is shown once, when it is made.
// A presented token is hashed and compared with every line in constant time, so that neither
// the answer's timing nor an early stop tells how much of a guess was right.

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"

namespace tovrin {

// The message names the token file and what is wrong with it.
class ETokenFileError : public Exception {
  using Exception::Exception;
};

enum class TTokenScope { tsRead, tsCommand };

struct TTokenLine {
  QString Name;
  TTokenScope Scope = TTokenScope::tsRead;
  std::array<uint8_t, 32> Hash{};
};

// One line of a token file: a token, nothing for a blank or comment line, or AError set to what
// is wrong with it. Names are 1 to 64 of A-Z a-z 0-9 . _ -.
std::optional<TTokenLine> ParseTokenLine(std::string_view ALine, QString& AError);
// "read" or "command"; nothing for another text.
std::optional<TTokenScope> ParseTokenScope(std::string_view AText);
bool ValidTokenName(const QString& AName);

class TTokenTable {
 public:
  TTokenTable() = default;
  explicit TTokenTable(std::vector<TTokenLine> ALines) : FLines(std::move(ALines)) {}

  // The lines of the file at APath, read as a secret through platform/CheckedFile.h (this
  // user's or root's, mode 0600 or narrower, not through a link). Throws ETokenFileError naming
  // the file, and the line for a line that does not read.
  static TTokenTable Load(const QString& APath);
  // Parses AText; throws ETokenFileError naming ASource and the line that does not read.
  static TTokenTable Parse(const QByteArray& AText, const QString& ASource);

  // The scope of the line whose hash is APresented's; nothing when none is.
  std::optional<TTokenScope> Find(std::string_view APresented) const;
  // The line whose hash is APresented's (its name says who acts); null when none is.
  const TTokenLine* FindLine(std::string_view APresented) const;
  bool HasName(const QString& AName) const;
  bool Empty() const { return FLines.empty(); }
  int32_t Count() const { return int32_t(FLines.size()); }

 private:
  std::vector<TTokenLine> FLines;
};

// A new token of 32 random bytes, in URL-safe base64 without padding (43 characters).
QByteArray NewToken();
// The SHA-256 of AToken in lower-case hexadecimal.
QByteArray TokenHashHex(std::string_view AToken);
// Makes a token named AName of AScope, adds its line to the file at APath (created when
// missing; an existing one must pass Load's checks and must not hold the name yet) and returns
// the token. The file is replaced whole with mode 0600, so a reader never sees half a line.
// Throws ETokenFileError.
QByteArray AddToken(const QString& APath, const QString& AName, TTokenScope AScope);

}  // namespace tovrin
