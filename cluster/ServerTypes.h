#pragma once
// Types shared by every program of the cluster: the categories of log lines and the timer
// callback.

#include <functional>

namespace tovrin {

enum TLogMsgType {
  lmtInfo,
  lmtWarning,
  lmtError,
  lmtErrFile,
  lmtNetwork,
  lmtNetReceive,
  lmtAction,
  lmtNetSend,
  lmtNetError
};

// What a TServerTimer runs on each tick; empty means unset.
using TOnTimerProc = std::function<void()>;

}  // namespace tovrin
