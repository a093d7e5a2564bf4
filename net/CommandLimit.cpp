#include "net/CommandLimit.h"

#include <algorithm>

#include "net/Protocol.h"
#include "net/ServerUDP.h"
#include "net/SignedDatagram.h"

namespace tovrin {

namespace {

// Header (identifier and version), SenderPort, type, MessageID, ReplyID, contents size.
constexpr int32_t kFixedBytes = 24 + 4 + 4 + 4 + 4 + 4;
// A non-empty String field before its code units.
constexpr int32_t kStringFieldHead = 8;

int32_t LongestCommandWordSize() {
  return std::max({protocol::StringFieldSize(protocol::kRestart),
                   protocol::StringFieldSize(protocol::kShutDown),
                   protocol::StringFieldSize(protocol::kEmpty)});
}

}  // namespace

int32_t MaxCommandParamLength(const QString& ASenderIP, const QString& ASenderName) {
  const int32_t rest = kFixedBytes + protocol::StringFieldSize(ASenderIP) +
                       protocol::StringFieldSize(ASenderName) + LongestCommandWordSize() +
                       kStringFieldHead + kMaxSignatureTrailerSize;
  return std::max(0, (TUDPConnection::kMaxDatagramSize - rest) / 2);
}

}  // namespace tovrin
