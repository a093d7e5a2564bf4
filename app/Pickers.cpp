#include "app/Pickers.h"

#include <QFileDialog>

namespace tovrin {

QString ShowFolderPicker(QWidget* owner) {
  // The toolkit's own dialog: a native one would not honour the missing new-folder button.
  QFileDialog dialog(owner, QStringLiteral("Select Queue Directory"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog |
                    QFileDialog::ReadOnly);
  // Looked up by the object name Qt gives it; without such a child the dialog simply opens as it
  // is.
  if (auto* newFolder = dialog.findChild<QWidget*>(QStringLiteral("newFolderButton")))
    newFolder->hide();
  if (dialog.exec() != QDialog::Accepted) return QString();
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.first();
}

QString ShowFilePicker(QWidget* owner) { return QFileDialog::getOpenFileName(owner); }

}  // namespace tovrin
