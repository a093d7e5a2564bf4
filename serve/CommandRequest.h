#pragma once
// The body of POST /api/v1/commands, a JSON object:
//   {"command": "restart" | "shut_down", "targets": ["IP:PORT", ...], "param": "text",
//    "confirm": true}
// "param" is optional (empty); "confirm" must be true for shut_down, as the window asks before
// it. Every target must be a client the snapshot lists: the service commands its own roster's
// clients only, never an address a request makes up. Refused with 400 and the reason.

#include <QByteArray>
#include <QString>
#include <vector>

#include "cluster/ClientAddress.h"
#include "serve/ServeSnapshot.h"

namespace tovrin {

struct TServeCommand {
  QString Command;  // the protocol's word: "Restart" or "Shut_Down"
  QString Param;
  std::vector<TClientAddress> Targets;
};

struct TCommandRequestResult {
  QString Error;  // empty: Command is set
  TServeCommand Command;
};

inline constexpr int32_t kMaxCommandParamChars = 3900;

TCommandRequestResult ParseCommandRequest(const QByteArray& ABody, const TServeSnapshot& AListed);

}  // namespace tovrin
