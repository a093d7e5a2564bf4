#pragma once
// The body of POST /api/v1/commands, a JSON object:
//   {"command": "restart" | "shut_down", "targets": ["IP:PORT", ...], "param": "text",
//    "confirm": true, "when_idle": true, "deadline": "2h", "deadline_cancel": true}
// "param" is optional (empty); "confirm" must be true for shut_down, as the window asks before
// it. "when_idle" holds the command for each target until it is idle (roster/PendingCommands.h);
// "deadline" (a duration as tovrin-ctl takes it: 90s, 30m, 2h) sends it to the rest then, or with
// "deadline_cancel" not at all; both only with "when_idle". Every target must be a client the
// snapshot lists: the service commands its own roster's clients only, never an address a request
// makes up. Refused with 400 and the reason.
//
// DELETE /api/v1/pending/IP:PORT cancels the command waiting for that client.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cluster/ClientAddress.h"
#include "serve/ServeSnapshot.h"

namespace tovrin {

struct TServeCommand {
  QString Command;  // the protocol's word: "Restart" or "Shut_Down"
  QString Param;
  std::vector<TClientAddress> Targets;
  bool WhenIdle = false;
  int64_t DeadlineMs = 0;  // after the request; 0: none
  bool DeadlineCancel = false;
  QString Operator;  // the name of the token that gave it
};

// What the roster made of a command or a cancel: the answer's status and its JSON body.
struct TCommandReply {
  int Status = 202;
  QByteArray Json;
};
// {"error": AText} with AStatus.
TCommandReply CommandError(int AStatus, const QString& AText);

struct TCommandRequestResult {
  QString Error;  // empty: Command is set
  TServeCommand Command;
};

inline constexpr int32_t kMaxCommandParamChars = 3900;

TCommandRequestResult ParseCommandRequest(const QByteArray& ABody, const TServeSnapshot& AListed);

// "IP:PORT" of a path's last part; nothing when it is not one.
std::optional<TClientAddress> ParseClientAddress(std::string_view AText);

}  // namespace tovrin
