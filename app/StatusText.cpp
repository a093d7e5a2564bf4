#include "app/StatusText.h"

#include <QCoreApplication>

namespace tovrin {

namespace {

QString TimeText(const std::optional<QTime>& time) {
  return time ? time->toString(QStringLiteral("HH:mm:ss")) : QStringLiteral("—");
}

}  // namespace

QString StatusFiguresText(const TStatusFigures& AFigures) {
  QString text =
      QCoreApplication::translate("StatusText", "客户端 %1 · 核心 %2 · 已选 %3 · 扫描 %4 · 应答 %5")
          .arg(QString::number(AFigures.Listed), QString::number(AFigures.Cores),
               QString::number(AFigures.Checked), TimeText(AFigures.LastScan),
               TimeText(AFigures.LastAnswer));
  if (AFigures.NotResponding > 0)
    text += QCoreApplication::translate("StatusText", " · 无响应 %1").arg(AFigures.NotResponding);
  if (AFigures.Verified > 0)
    text += QCoreApplication::translate("StatusText", " · 已验证 %1").arg(AFigures.Verified);
  if (AFigures.Signing) text += QCoreApplication::translate("StatusText", " · 指令签名");
  if (AFigures.Shown)
    text += QCoreApplication::translate("StatusText", " · 显示 %1 / %2")
                .arg(*AFigures.Shown)
                .arg(AFigures.Listed);
  return text;
}

}  // namespace tovrin
