#pragma once
// Program preferences in two INI files at once: the user's and the program's, both named
// ProgramBaseName() + ".INI". Every call names its file with a TWelkeIniFile; with wifUP reads
// take the user's file where it has the key, and writes go to the user's file unless that fails.
// There is no cache: every call goes to the file, and every write reaches it before returning.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

namespace tovrin {

class TIniFile;

enum TWelkeIniFile { wifU = 0, wifP = 1, wifUP = 2 };

class TRegIniFiles {
 public:
  virtual ~TRegIniFiles();
  TRegIniFiles(const TRegIniFiles&) = delete;
  TRegIniFiles& operator=(const TRegIniFiles&) = delete;

  // A section exists when it holds at least one key; with wifUP in either file.
  bool SectionExists(const QString& Sectie, TWelkeIniFile Welke) const;
  // Does nothing unless the chosen file (with wifUP: either file) has the section; with wifUP
  // deletes from the user's file when it has the section, else from the program's.
  // Throws EIniFileException when the file cannot be written.
  void DeleteKey(const QString& Sectie, const QString& Ident, TWelkeIniFile Welke);

  // Default when the key is absent, or for the numbers when the text is not a 32-bit integer
  // (decimal, or hexadecimal after "0x", "0X" or "$"). A non-zero integer is true.
  QString ReadString(const QString& Sectie, const QString& Ident, const QString& Default,
                     TWelkeIniFile Welke) const;
  int32_t ReadInteger(const QString& Sectie, const QString& Ident, int32_t Default,
                      TWelkeIniFile Welke) const;
  bool ReadBool(const QString& Sectie, const QString& Ident, bool Default,
                TWelkeIniFile Welke) const;
  // The key names, sorted without regard to case, each once (the user's spelling first).
  std::unique_ptr<QStringList> ReadSection(const QString& Sectie, TWelkeIniFile Welke) const;

  // Throw EIniFileException "Unable to write to %s" when the file cannot be written; with wifUP
  // a failing user's file is replaced by the program's, whose failure propagates. Integers are
  // stored in decimal, booleans as "1" and "0". Without Welke: wifUP.
  void WriteString(const QString& Sectie, const QString& Ident, TWelkeIniFile Welke,
                   const QString& Waarde);
  void WriteInteger(const QString& Sectie, const QString& Ident, TWelkeIniFile Welke,
                    int32_t Waarde);
  void WriteBool(const QString& Sectie, const QString& Ident, TWelkeIniFile Welke, bool Waarde);
  void WriteString(const QString& Sectie, const QString& Ident, const QString& Waarde);
  void WriteInteger(const QString& Sectie, const QString& Ident, int32_t Waarde);
  void WriteBool(const QString& Sectie, const QString& Ident, bool Waarde);

 protected:
  // Descendants place the files and hand them over with SetFiles before the object is used.
  TRegIniFiles();
  // Takes both accessors; a null AUserIni makes the program's file serve as the user's too.
  void SetFiles(std::unique_ptr<TIniFile> AProgIni, std::unique_ptr<TIniFile> AUserIni);

 private:
  TIniFile& File(TWelkeIniFile Welke) const;  // the user's for wifU and wifUP
  const TIniFile& FileToRead(const QString& Sectie, const QString& Ident,
                             TWelkeIniFile Welke) const;
  template <typename Write>
  void WriteTo(TWelkeIniFile Welke, const Write& write);

  std::unique_ptr<TIniFile> FOwnUserIni;  // empty while the user's file is the program's
  TIniFile* UserIni = nullptr;            // FOwnUserIni or ProgIni
  std::unique_ptr<TIniFile> ProgIni;
};

// Places the program's file in the program folder, else in the system configuration folder,
// else in the temporary directory, and the user's file in the application-data folder, else
// shares the program's file. An installed program (one in SystemDirectories().ProgramDir) skips
// its program folder. The system folder's file is taken only when it exists: as the program's
// file where this user can write it, read-only otherwise (its writes then raise the write error),
// so that an administrator's values reach every user and nothing is created under /etc.
class TIniFiles : public TRegIniFiles {
 public:
  // Throws EInvalidOp "Unable create ini file : <program folder path>" when no program location
  // can be used; EFCreateError when the temporary directory cannot be made.
  TIniFiles();

 private:
  // The existing, readable file at Path, writable where the test key can be written there.
  static std::unique_ptr<TIniFile> OpenSystemIniFile(const QString& Path);
  // The accessor for Path once a test key has been written and erased there; null otherwise.
  static std::unique_ptr<TIniFile> TryOpenIniFile(const QString& Path);
};

}  // namespace tovrin
