#include "tools/doc/DocForm.h"

#include "platform/PathUtils.h"

namespace tovrin {

// The comparison is exact, so "BIN" gives nothing.
std::optional<TDocForm> FormFromName(const QString& Name) {
  if (Name == QLatin1String("bin")) return TDocForm::Bin;
  if (Name == QLatin1String("text")) return TDocForm::Text;
  if (Name == QLatin1String("xml")) return TDocForm::XML;
  return std::nullopt;
}

QString FormName(TDocForm Form) {
  switch (Form) {
    case TDocForm::Text:
      return QStringLiteral("text");
    case TDocForm::XML:
      return QStringLiteral("xml");
    case TDocForm::Bin:
      // Bin leaves the switch for the final return, which gives the function a result on every
      // path.
      break;
  }
  return QStringLiteral("bin");
}

TDocForm FormOfFile(const QString& Path) {
  // Only ASCII letters are folded, so that no locale turns another character into T, X or L.
  QString ext = ExtractFileExt(Path);
  // The difference is 32, so 'x' (120) becomes 'X' (88).
  for (QChar& c : ext)
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - ('a' - 'A'));
  if (ext == QLatin1String(".TXT")) return TDocForm::Text;
  if (ext == QLatin1String(".XML")) return TDocForm::XML;
  return TDocForm::Bin;
}

}  // namespace tovrin
