/*
 * Turns a waiting command into the word to show: an empty text for null, 待关掉 for a shut-down, 待重启
 * for every other command.
 */
#include "app/PendingColumn.h"

#include <QCoreApplication>

#include "net/Protocol.h"
#include "roster/PendingCommands.h"

namespace tovrin {

QString PendingCommandText(const TPendingCommand* APending) {
  if (!APending) return {};
  return APending->Command == protocol::kShutDown
             ? QCoreApplication::translate("TPendingColumn", "待关掉")
             : QCoreApplication::translate("TPendingColumn", "待重启");
}

}  // namespace tovrin
