// A program that never creates a QCoreApplication: Qt then delivers no event on any thread, so
// the agent must refuse to start, plainly and without hanging. This binary has its own main for
// that reason.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include "agent/ClientAgentSetup.h"
#include "agent/ClientAgent_testutil.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

TEST(ClientAgentWithoutApplicationTest, StartFailsPlainlyAndLeavesNothing) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  TestSandbox sandbox;
  const QString clientDir = sandbox.Root() + QStringLiteral("/Clients_V4/");
  const uint16_t first = FreePortRange(10);
  ASSERT_NE(first, 0);
  {
    TAgentThread thread;
    TClientAgentSetup options = LoopbackAgentOptions(clientDir, first);
    options.Thread = &thread;
    TClientAgent agent(std::move(options));
    EXPECT_FALSE(agent.Start());
    EXPECT_EQ(agent.Error(), TAgentError::NoApplication);
    EXPECT_FALSE(agent.ErrorText().isEmpty());
    EXPECT_FALSE(agent.Running());
    EXPECT_EQ(agent.Port(), -1);
  }
  EXPECT_TRUE(QDir(clientDir).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_TRUE(LoopbackUdp(first).Bound());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
