/*
 * Words the question and its target lines in two functions that need no window, then shows them in
 * a modal dialog that blocks until it is answered. The question and the title both compare Command
 * with protocol::kShutDown, so they agree, and any other command is worded as a restart.
 */
#include "app/ConfirmDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "net/Protocol.h"
#include "support/PrintableText.h"

namespace tovrin {

namespace {

// Free functions have no tr() of their own, so the translation context is named here.
QString Tr(const char* AText) { return QCoreApplication::translate("TConfirmDialog", AText); }

}  // namespace

QString ConfirmQuestionText(const TConfirmQuestion& AQuestion) {
  const QString count = QString::number(AQuestion.Names.size());
  const bool shutDown = AQuestion.Command == protocol::kShutDown;
  QString text = shutDown ? Tr("向 %1 个客户端发送“关掉”指令? 它们将会结束运行。").arg(count)
                          : Tr("向 %1 个客户端发送“重启”指令?").arg(count);
  if (AQuestion.WhenIdle) text += QLatin1Char(' ') + Tr("每个客户端在空闲时收到它。");
  return text;
}

QString ConfirmTargetLine(const QString& AName, const TClientAddress& AAddress) {
  return QStringLiteral("%1  (%2:%3)").arg(PrintableText(AName), AAddress.IP).arg(AAddress.Port);
}

TConfirmAnswer AskConfirmTargets(QWidget* owner, const TConfirmQuestion& AQuestion) {
  // The box lives on the stack and owns the widgets made with new below, so they are gone on
  // return and the answer has to be read before that.
  QDialog box(owner);
  box.setObjectName(QStringLiteral("dlgConfirmTargets"));
  const bool shutDown = AQuestion.Command == protocol::kShutDown;
  box.setWindowTitle(shutDown ? Tr("确认关掉") : Tr("确认重启"));
  box.setAccessibleName(box.windowTitle());
  auto* layout = new QVBoxLayout(&box);
  auto* question = new QLabel(ConfirmQuestionText(AQuestion), &box);
  question->setObjectName(QStringLiteral("lblConfirmQuestion"));
  question->setTextFormat(Qt::PlainText);
  question->setWordWrap(true);
  layout->addWidget(question);
  auto* list = new QListWidget(&box);
  list->setObjectName(QStringLiteral("lstConfirmTargets"));
  list->setAccessibleName(Tr("目标 (%1 个)").arg(AQuestion.Names.size()));
  // Thousands of targets: one height for all keeps the list cheap to lay out.
  list->setUniformItemSizes(true);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  // The bound is the number of names. With 3 names and 2 addresses the third line shows a default
  // address instead of reading past the vector.
  for (qsizetype i = 0; i < AQuestion.Names.size(); ++i)
    list->addItem(ConfirmTargetLine(AQuestion.Names[i], i < qsizetype(AQuestion.Addresses.size())
                                                            ? AQuestion.Addresses[size_t(i)]
                                                            : TClientAddress{}));
  question->setBuddy(list);
  layout->addWidget(list, 1);
  QCheckBox* dontAsk = nullptr;
  if (AQuestion.OfferDontAsk) {
    dontAsk = new QCheckBox(Tr("不再询问"), &box);
    dontAsk->setObjectName(QStringLiteral("chkDontAsk"));
    layout->addWidget(dontAsk);
  }
  auto* buttons = new QDialogButtonBox(&box);
  QPushButton* send = buttons->addButton(Tr("发送"), QDialogButtonBox::AcceptRole);
  send->setObjectName(QStringLiteral("btnConfirmSend"));
  // Buttons in a dialog are auto-default unless told otherwise. With that off, Enter presses the
  // default Cancel even while this button has the focus.
  send->setAutoDefault(false);
  QPushButton* cancel = buttons->addButton(Tr("取消"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("btnConfirmCancel"));
  cancel->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
  layout->addWidget(buttons);
  box.resize(440, 360);
  // With the focus here Space cancels as well as Enter; otherwise the focus would start on an
  // earlier widget.
  cancel->setFocus();
  TConfirmAnswer answer;
  answer.Send = box.exec() == QDialog::Accepted;
  // A tick counts only together with sending, so cancelling cannot switch off later questions.
  // dontAsk is null when the box was not offered.
  answer.DontAskAgain = answer.Send && dontAsk && dontAsk->isChecked();
  return answer;
}

}  // namespace tovrin
