#include "app/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tovrin {

bool InstallToolkitTranslations(QCoreApplication& app) {
  // The toolkit formats sizes and dates (the file dialogs' columns) in the window's language too;
  // the console's own numbers keep the system's separators (platform/FormatSettings.h).
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  bool all = true;
  // qt_zh_CN holds the rest of the toolkit's catalogues beside the base's.
  for (const char* catalogue : {"qtbase_zh_CN", "qt_zh_CN"}) {
    // Owned by the application: the texts are looked up as long as it runs.
    auto* translator = new QTranslator(&app);
    if (translator->load(QString::fromLatin1(catalogue),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator))
      continue;
    delete translator;
    all = false;
  }
  return all;
}

bool InstallWindowTranslations(QCoreApplication& app) {
  auto* translator = new QTranslator(&app);
  const QString folder =
      QCoreApplication::applicationDirPath() + QLatin1Char('/') + kWindowCatalogueFolder;
  if (translator->load(QStringLiteral("tovrin_zh_CN"), folder) &&
      QCoreApplication::installTranslator(translator))
    return true;
  delete translator;
  return false;
}

}  // namespace tovrin
