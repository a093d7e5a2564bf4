#pragma once
// TIniFile: one INI file ("[Section]" lines, "Key=Value" lines, UTF-8), keys and sections
// compared without regard to case. No cache: every call loads the file, and every change is
// saved before the call returns. A missing or unreadable file reads as empty.

#include <QString>
#include <QStringList>
#include <cstdint>

namespace tovrin {

class TIniFile {
 public:
  // Touches nothing on disk.
  explicit TIniFile(QString fileName);

  const QString& FileName() const { return FFileName; }

  // A section exists when it holds at least one key.
  bool SectionExists(const QString& section) const;
  bool ValueExists(const QString& section, const QString& ident) const;
  // The key names of the section in file order; empty when it is missing.
  QStringList ReadSection(const QString& section) const;

  // Default when the key is absent.
  QString ReadString(const QString& section, const QString& ident,
                     const QString& defaultValue) const;
  // Decimal, or hexadecimal after "0x", "0X" or "$" (up to 8 digits, taken as the 32-bit
  // pattern), with an optional sign; Default for any other text.
  int32_t ReadInteger(const QString& section, const QString& ident, int32_t defaultValue) const;
  // ReadInteger with Default as 0 or 1; non-zero is true.
  bool ReadBool(const QString& section, const QString& ident, bool defaultValue) const;

  // Every change throws EIniFileException "Unable to write to <file name>" when the file cannot
  // be written, or when a name or value holds a line break (or a key an "=") that would change
  // the file's other lines. Integers are written in decimal, booleans as "1" and "0".
  void WriteString(const QString& section, const QString& ident, const QString& value);
  void WriteInteger(const QString& section, const QString& ident, int32_t value);
  void WriteBool(const QString& section, const QString& ident, bool value);
  void EraseSection(const QString& section);
  void DeleteKey(const QString& section, const QString& ident);
  // Writes the file as it stands (creating it when missing); throws like the changes.
  void UpdateFile();

 private:
  QString FFileName;
};

}  // namespace tovrin
