#include "app/ConfirmDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include "support/PrintableText.h"

namespace tovrin {

QString ConfirmShutDownText(const QStringList& ANames) {
  QStringList shown;
  for (qsizetype i = 0; i < ANames.size() && i < kConfirmNamesShown; ++i)
    shown << PrintableText(ANames[i]);
  QString names = shown.join(QStringLiteral("、"));
  if (ANames.size() > kConfirmNamesShown)
    names += QCoreApplication::translate("ConfirmDialog", " 等 (另有 %1 个)")
                 .arg(QString::number(ANames.size() - kConfirmNamesShown));
  return QCoreApplication::translate("ConfirmDialog",
                                     "向 %1 个客户端发送“关掉”指令? 它们将会结束运行。\n\n%2")
      .arg(QString::number(ANames.size()), names);
}

TConfirmAnswer AskConfirmShutDown(QWidget* owner, const QStringList& ANames) {
  QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("ConfirmDialog", "确认关掉"),
                  ConfirmShutDownText(ANames), QMessageBox::NoButton, owner);
  box.setObjectName(QStringLiteral("dlgConfirmShutDown"));
  QPushButton* send =
      box.addButton(QCoreApplication::translate("ConfirmDialog", "发送"), QMessageBox::AcceptRole);
  QPushButton* cancel =
      box.addButton(QCoreApplication::translate("ConfirmDialog", "取消"), QMessageBox::RejectRole);
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  auto* dontAsk = new QCheckBox(QCoreApplication::translate("ConfirmDialog", "不再询问"), &box);
  box.setCheckBox(dontAsk);
  box.exec();
  TConfirmAnswer answer;
  answer.Send = box.clickedButton() == send;
  answer.DontAskAgain = answer.Send && dontAsk->isChecked();
  return answer;
}

}  // namespace tovrin
