#pragma once
// TTestConsole: the console's side of the conversation for the client tests, a TUDPConnection
// on 127.0.0.1 that collects what it receives.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <deque>
#include <memory>

#include "cluster/ClientInfo.h"
#include "net/Protocol.h"
#include "net/ServerUDP.h"

namespace tovrin {

inline const QString kLoopback = QStringLiteral("127.0.0.1");

// A block of 40 ports per test process, so that test binaries run side by side rarely meet;
// the connections step over the ports they still share.
inline int32_t TestPort(int32_t AOffset) {
  return 24000 + int32_t(::getpid() % 900) * 40 + AOffset;
}
inline QStringList LoopbackOnly() { return {kLoopback}; }

// Generous: the clients drain their queues every 500 ms, slower under the sanitizers.
constexpr int kAnswerBound = 10000;

class TTestConsole {
 public:
  explicit TTestConsole(int32_t APort = TestPort(0)) : FConnection(APort, 50) {
    FConnection.SetLocalAddressSource(LoopbackOnly);
    FConnection.SetOnReceiveMethod(
        [this](std::unique_ptr<TUDPMessage> AMsg) { FReceived.push_back(std::move(AMsg)); });
    EXPECT_TRUE(FConnection.SetupConnection());
  }

  // Sends a request and returns its MessageID.
  int32_t Request(int32_t APort, const QString& AParam = protocol::kClientInfo) {
    const auto msg = CreateUDPMessage(umtRequest, AParam);
    FConnection.SendMessage(*msg, kLoopback, APort);
    return msg->MessageID();
  }
  // Sends a command whose contents are one string field.
  void Command(int32_t APort, const QString& AName, const QString& AParameter) {
    const auto msg = CreateUDPMessage(umtCommand, AName);
    protocol::WriteCommandParam(msg->MsgContents(), AParameter);
    FConnection.SendMessage(*msg, kLoopback, APort);
  }
  // The next message received, waiting up to AMs; null when none came.
  std::unique_ptr<TUDPMessage> Next(int AMs = kAnswerBound) {
    if (!QTest::qWaitFor([this] { return !FReceived.empty(); }, AMs)) return nullptr;
    std::unique_ptr<TUDPMessage> msg = std::move(FReceived.front());
    FReceived.pop_front();
    return msg;
  }
  // Asks the client at APort for its description and reads the answer back; fails the test and
  // gives null when none comes.
  std::unique_ptr<TClientInfo> Ask(int32_t APort) {
    const int32_t id = Request(APort);
    const auto answer = Next();
    if (!answer) {
      ADD_FAILURE() << "no answer";
      return nullptr;
    }
    EXPECT_EQ(answer->MsgType(), umtInfo);
    EXPECT_EQ(answer->MsgParam(), protocol::kClientInfo);
    EXPECT_EQ(answer->ReplyID(), id);
    auto info = std::make_unique<TClientInfo>();
    EXPECT_TRUE(info->ReadFromStream(answer->MsgContents()));
    return info;
  }
  // Keeps the event loop running for AMs and tells whether nothing arrived meanwhile.
  bool QuietFor(int AMs) {
    QTest::qWait(AMs);
    return FReceived.empty();
  }
  int32_t Port() const { return FConnection.ConnectionPort(); }

 private:
  TUDPConnection FConnection;
  std::deque<std::unique_ptr<TUDPMessage>> FReceived;
};

}  // namespace tovrin
