#include "app/ClientRowMenu.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>

namespace tovrin {

void ShowClientRowMenu(QWidget* owner, const QPoint& globalPos, const TClientRowActions& actions) {
  QMenu menu(owner);
  menu.setObjectName(QStringLiteral("mnuClientRow"));
  menu.setAccessibleName(QStringLiteral("客户端"));
  const auto add = [&menu](const QString& name, const QString& text, std::function<void()> run) {
    QAction* action = menu.addAction(text);
    action->setObjectName(name);
    QObject::connect(action, &QAction::triggered, &menu, [run = std::move(run)] {
      if (run) run();
    });
    return action;
  };
  add(QStringLiteral("actRestart"), QStringLiteral("重启此客户端"), actions.Restart);
  add(QStringLiteral("actShutDown"), QStringLiteral("关掉此客户端…"), actions.ShutDown);
  if (actions.CancelPending)
    add(QStringLiteral("actCancelPending"),
        QCoreApplication::translate("TClientRowMenu", "取消待执行的指令"), actions.CancelPending);
  if (actions.Silence)
    add(QStringLiteral("actSilence"), QCoreApplication::translate("TClientRowMenu", "静默 2 小时"),
        actions.Silence);
  menu.addSeparator();
  const QString address = actions.Address;
  const QString name = actions.Name;
  add(QStringLiteral("actCopyAddress"), QStringLiteral("复制地址"),
      [address] { QGuiApplication::clipboard()->setText(address); });
  add(QStringLiteral("actCopyName"), QStringLiteral("复制名称"),
      [name] { QGuiApplication::clipboard()->setText(name); });
  menu.addSeparator();
  menu.setDefaultAction(
      add(QStringLiteral("actDetails"), QStringLiteral("详情…"), actions.Details));
  menu.exec(globalPos);
}

}  // namespace tovrin
