#pragma once
// The dialogs of the command panel. Both block in a dialog of their own, owned by `owner`, and
// give an empty text when cancelled.

#include <QString>

class QWidget;

namespace tovrin {

// A folder, titled "Select Queue Directory", folders only and no button to make a new one; the
// path comes without a trailing delimiter.
QString ShowFolderPicker(QWidget* owner);
// A file to open, the dialog's defaults otherwise; the full path.
QString ShowFilePicker(QWidget* owner);

}  // namespace tovrin
