#pragma once
// The question asked before a command goes out to many clients or ends them: it says how many
// and lists every target (name and address, scrollable), and Cancel is the default answer. The
// window asks it for every "Shut_Down" and for a "Restart" to more clients than its
// ConfirmRestartAbove setting.

#include <QString>
#include <QStringList>
#include <vector>

#include "cluster/ClientAddress.h"

class QWidget;

namespace tovrin {

struct TConfirmQuestion {
  QString Command;  // "Restart" or "Shut_Down"
  QStringList Names;
  std::vector<TClientAddress> Addresses;  // beside Names, one each
  bool WhenIdle = false;                  // sent to each once it is idle
  bool OfferDontAsk = false;              // shows "不再询问"
};

struct TConfirmAnswer {
  bool Send = false;
  bool DontAskAgain = false;  // the user chose not to be asked again (only with Send)
};

// The question's first line: what goes to how many clients.
QString ConfirmQuestionText(const TConfirmQuestion& AQuestion);
// One line of the list: the name (made printable) and the address.
QString ConfirmTargetLine(const QString& AName, const TClientAddress& AAddress);
// A modal dialog owned by `owner` ("dlgConfirmTargets"): the question, the list of targets
// ("lstConfirmTargets"), "发送" and "取消" (the default, also Escape), and "不再询问" when offered.
TConfirmAnswer AskConfirmTargets(QWidget* owner, const TConfirmQuestion& AQuestion);

}  // namespace tovrin
