#pragma once

class QCoreApplication;

namespace tovrin {

// The toolkit's own texts (the pickers' buttons, labels and messages) in the window's language.

// Loads the toolkit's Simplified Chinese translations into `app` and makes Chinese the toolkit's
// default locale, whatever the system's: the window speaks Chinese, so its dialogs do too, their
// sizes and dates included. False, with the English texts of what is missing kept, when a
// translation file is not installed.
bool InstallToolkitTranslations(QCoreApplication& app);

}  // namespace tovrin
