#include "app/ClientRowMenu.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>

namespace tovrin {

void ShowClientRowMenu(QWidget* owner, const QPoint& globalPos, const TClientRowActions& actions) {
  QMenu menu(owner);
  menu.setObjectName(QStringLiteral("mnuClientRow"));
  menu.setAccessibleName(QCoreApplication::translate("ClientRowMenu", "客户端"));
  const auto add = [&menu](const QString& name, const QString& text, std::function<void()> run) {
    QAction* action = menu.addAction(text);
    action->setObjectName(name);
    QObject::connect(action, &QAction::triggered, &menu, [run = std::move(run)] {
      if (run) run();
    });
    return action;
  };
  add(QStringLiteral("actRestart"), QCoreApplication::translate("ClientRowMenu", "重启此客户端"),
      actions.Restart);
  add(QStringLiteral("actShutDown"), QCoreApplication::translate("ClientRowMenu", "关掉此客户端…"),
      actions.ShutDown);
  menu.addSeparator();
  const QString address = actions.Address;
  const QString name = actions.Name;
  add(QStringLiteral("actCopyAddress"), QCoreApplication::translate("ClientRowMenu", "复制地址"),
      [address] { QGuiApplication::clipboard()->setText(address); });
  add(QStringLiteral("actCopyName"), QCoreApplication::translate("ClientRowMenu", "复制名称"),
      [name] { QGuiApplication::clipboard()->setText(name); });
  menu.addSeparator();
  menu.setDefaultAction(add(QStringLiteral("actDetails"),
                            QCoreApplication::translate("ClientRowMenu", "详情…"),
                            actions.Details));
  menu.exec(globalPos);
}

}  // namespace tovrin
