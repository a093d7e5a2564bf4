#pragma once
// The window's words for a command waiting for its client to be idle (roster/PendingCommands.h):
// the pending-command column and the details show "待重启" or "待关掉", nothing for none.

#include <QString>

namespace tovrin {

struct TPendingCommand;

QString PendingCommandText(const TPendingCommand* APending);

}  // namespace tovrin
