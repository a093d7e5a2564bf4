/*
 * Routes each preference call to the user's INI file, the program's, or a combination of both, and
 * decides at start-up where these two files lie. TIniFiles tries the possible places in order,
 * proving most of them by a test write, and hands the accessors to SetFiles; until then the base
 * class has no file to work on. Reads choose one file per key, whereas combined writes try the
 * user's file and repeat the whole write on the program's when that throws. If the user's file
 * cannot be had, both roles share one accessor.
 */
#include "support/L_INI.h"

#include <QFileInfo>
#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "support/ProgramDirectories.h"

namespace tovrin {

// Constructor and destructor are defined here because the header only declares TIniFile, and
// unique_ptr needs the complete type to delete it.
TRegIniFiles::TRegIniFiles() = default;
TRegIniFiles::~TRegIniFiles() = default;

// AProgIni must not be null, since File dereferences it unchecked. UserIni is a plain pointer into
// one of the two owners, so it has to be set after both moves.
void TRegIniFiles::SetFiles(std::unique_ptr<TIniFile> AProgIni,
                            std::unique_ptr<TIniFile> AUserIni) {
  ProgIni = std::move(AProgIni);
  FOwnUserIni = std::move(AUserIni);
  UserIni = FOwnUserIni ? FOwnUserIni.get() : ProgIni.get();
}

TIniFile& TRegIniFiles::File(TWelkeIniFile Welke) const {
  return Welke == wifP ? *ProgIni : *UserIni;
}

// The choice depends on whether the key exists, not on whether its value is usable: a user's
// "12abc" read as an integer gives the Default, not the program's number.
const TIniFile& TRegIniFiles::FileToRead(const QString& Sectie, const QString& Ident,
                                         TWelkeIniFile Welke) const {
  if (Welke == wifUP && !UserIni->ValueExists(Sectie, Ident)) return *ProgIni;
  return File(Welke);
}

// Any Exception from the user's file leads to the second attempt, so `write` must be repeatable.
// An error from the program's file is not caught here.
template <typename Write>
void TRegIniFiles::WriteTo(TWelkeIniFile Welke, const Write& write) {
  if (Welke != wifUP) return write(File(Welke));
  try {
    write(*UserIni);
  } catch (const Exception&) {
    write(*ProgIni);
  }
}

bool TRegIniFiles::SectionExists(const QString& Sectie, TWelkeIniFile Welke) const {
  if (Welke == wifUP) return UserIni->SectionExists(Sectie) || ProgIni->SectionExists(Sectie);
  return File(Welke).SectionExists(Sectie);
}

void TRegIniFiles::DeleteKey(const QString& Sectie, const QString& Ident, TWelkeIniFile Welke) {
  if (!SectionExists(Sectie, Welke)) return;
  // Goes by section, not by key: if the user's file has the section without this key, the
  // program's value stays.
  TIniFile& file = Welke == wifUP && !UserIni->SectionExists(Sectie) ? *ProgIni : File(Welke);
  file.DeleteKey(Sectie, Ident);
}

QString TRegIniFiles::ReadString(const QString& Sectie, const QString& Ident,
                                 const QString& Default, TWelkeIniFile Welke) const {
  return FileToRead(Sectie, Ident, Welke).ReadString(Sectie, Ident, Default);
}

int32_t TRegIniFiles::ReadInteger(const QString& Sectie, const QString& Ident, int32_t Default,
                                  TWelkeIniFile Welke) const {
  return FileToRead(Sectie, Ident, Welke).ReadInteger(Sectie, Ident, Default);
}

bool TRegIniFiles::ReadBool(const QString& Sectie, const QString& Ident, bool Default,
                            TWelkeIniFile Welke) const {
  return FileToRead(Sectie, Ident, Welke).ReadBool(Sectie, Ident, Default);
}

std::unique_ptr<QStringList> TRegIniFiles::ReadSection(const QString& Sectie,
                                                       TWelkeIniFile Welke) const {
  // For wifUP this is the user's list, and the program's names are added behind it. With a shared
  // file each name therefore appears twice until the duplicates are dropped.
  QStringList names = File(Welke).ReadSection(Sectie);
  if (Welke == wifUP) names += ProgIni->ReadSection(Sectie);
  // Stable, so that of two spellings of one name the user's (listed first) stays.
  std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
  });
  // std::unique drops only neighbours, so it must use the same case rule as the sort. User's A, b
  // and program's a, C sort to A, a, b, C and end as A, b, C.
  const auto same = [](const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
  };
  names.erase(std::unique(names.begin(), names.end(), same), names.end());
  return std::make_unique<QStringList>(std::move(names));
}

void TRegIniFiles::WriteString(const QString& Sectie, const QString& Ident, TWelkeIniFile Welke,
                               const QString& Waarde) {
  WriteTo(Welke, [&](TIniFile& file) { file.WriteString(Sectie, Ident, Waarde); });
}

void TRegIniFiles::WriteInteger(const QString& Sectie, const QString& Ident, TWelkeIniFile Welke,
                                int32_t Waarde) {
  WriteTo(Welke, [&](TIniFile& file) { file.WriteInteger(Sectie, Ident, Waarde); });
}

void TRegIniFiles::WriteBool(const QString& Sectie, const QString& Ident, TWelkeIniFile Welke,
                             bool Waarde) {
  WriteTo(Welke, [&](TIniFile& file) { file.WriteBool(Sectie, Ident, Waarde); });
}

void TRegIniFiles::WriteString(const QString& Sectie, const QString& Ident, const QString& Waarde) {
  WriteString(Sectie, Ident, wifUP, Waarde);
}

void TRegIniFiles::WriteInteger(const QString& Sectie, const QString& Ident, int32_t Waarde) {
  WriteInteger(Sectie, Ident, wifUP, Waarde);
}

void TRegIniFiles::WriteBool(const QString& Sectie, const QString& Ident, bool Waarde) {
  WriteBool(Sectie, Ident, wifUP, Waarde);
}

// The order of the attempts is the order of preference, and each runs only while progIni is still
// empty. A null result for the user's file is no error: SetFiles then shares the program's.
TIniFiles::TIniFiles() {
  const QString fileName = ProgramBaseName() + QStringLiteral(".INI");
  const QString progPath = GetProgramDirectory() + fileName;
  const TSystemDirectories system = SystemDirectories();
  std::unique_ptr<TIniFile> progIni;
  // An installed program writes nothing into the installation's program folder.
  if (system.ConfigDir.isEmpty() || GetProgramDirectory() != system.ProgramDir)
    progIni = TryOpenIniFile(progPath);
  if (!progIni && !system.ConfigDir.isEmpty())
    progIni = OpenSystemIniFile(system.ConfigDir + fileName);
  if (!progIni) progIni = TryOpenIniFile(GetTempDirectory() + fileName);
  if (!progIni) throw EInvalidOp(QStringLiteral("Unable create ini file : ") + progPath);
  SetFiles(std::move(progIni), TryOpenIniFile(GetAppDataDirectory() + fileName));
}

std::unique_ptr<TIniFile> TIniFiles::OpenSystemIniFile(const QString& Path) {
  const QFileInfo info(Path);
  // Checked before the test write, which would otherwise create the missing file.
  if (!info.isFile() || !info.isReadable()) return nullptr;
  if (auto writable = TryOpenIniFile(Path)) return writable;
  return std::make_unique<TIniFile>(Path);
}

// The test key is written out and erased again inside the try, so failure at either step gives
// null. The whole section is erased, so no real preference may be kept under that name.
std::unique_ptr<TIniFile> TIniFiles::TryOpenIniFile(const QString& Path) {
  try {
    auto ini = std::make_unique<TIniFile>(Path);
    ini->WriteString(QStringLiteral("QUELBLIB"), QStringLiteral("Test"), QStringLiteral("Test"));
    ini->UpdateFile();
    ini->EraseSection(QStringLiteral("QUELBLIB"));
    ini->UpdateFile();
    return ini;
  } catch (const Exception&) {
    return nullptr;
  }
}

}  // namespace tovrin
