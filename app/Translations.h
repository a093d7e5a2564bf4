#pragma once

class QCoreApplication;

namespace tovrin {

// The toolkit's own texts (the pickers' buttons, labels and messages) in the window's language.

// Loads the toolkit's Simplified Chinese translations into `app`, whatever the system's locale:
// the window speaks Chinese, so its dialogs do too. False, with the English texts kept, when
// the translation files are not installed.
bool InstallToolkitTranslations(QCoreApplication& app);

}  // namespace tovrin
