#pragma once

class QCoreApplication;

namespace tovrin {

// The toolkit's own texts (the pickers' buttons, labels and messages) in the window's language.

// Loads the toolkit's Simplified Chinese translations into `app` and makes Chinese the toolkit's
// default locale, whatever the system's: the window speaks Chinese, so its dialogs do too, their
// sizes and dates included. False, with the English texts of what is missing kept, when a
// translation file is not installed.
bool InstallToolkitTranslations(QCoreApplication& app);

// Where the window's own catalogue lies: kWindowCatalogueFolder beside the program's folder, as
// installed (/usr/bin/Tovrin, /usr/share/tovrin/translations) and as built.
inline constexpr const char* kWindowCatalogueFolder = "../share/tovrin/translations";

// Loads the window's own texts in its language ("tovrin_zh_CN", built from
// app/translations/tovrin_zh_CN.ts) into `app`. False, with the texts of the code kept, when the
// catalogue is missing.
bool InstallWindowTranslations(QCoreApplication& app);

}  // namespace tovrin
