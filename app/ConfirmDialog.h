#pragma once
// The question asked before "Shut_Down" goes out: it ends the clients, so it names how many and
// the first few, and Cancel is the default answer.

#include <QString>
#include <QStringList>

class QWidget;

namespace tovrin {

struct TConfirmAnswer {
  bool Send = false;
  bool DontAskAgain = false;  // the user chose not to be asked again (only with Send)
};

// The question for these clients' names, the first kConfirmNamesShown of them named.
QString ConfirmShutDownText(const QStringList& ANames);
inline constexpr int kConfirmNamesShown = 5;
// A modal box owned by `owner`: "发送" and "取消" (the default, also Escape), and a "不再询问"
// check box.
TConfirmAnswer AskConfirmShutDown(QWidget* owner, const QStringList& ANames);

}  // namespace tovrin
