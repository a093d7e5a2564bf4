#include "cluster/MachineValues.h"

#include <gtest/gtest.h>

#include "cluster/ClusterTestSandbox_testutil.h"
#include "cluster/L_SystemMetrics.h"
#include "platform/IniFile.h"

using namespace tovrin;

namespace {

// A positive preference is a count capped at the processors (12 gives 8), a negative one is the
// number left free (-2 gives 6), and 0 sets no limit. The result stays at 1 or above, also for
// INT32_MIN, which has no positive counterpart in int32_t and so rules out simply flipping the
// sign.
TEST(MachineValuesTest, CoreCountFromPreferenceOnEightProcessors) {
  struct Case {
    int32_t preference;
    int32_t cores;
  };
  for (const Case& c : {Case{-2, 6}, Case{-10, 1}, Case{3, 3}, Case{12, 8}, Case{0, 8}, Case{-8, 1},
                        Case{8, 8}, Case{INT32_MIN, 1}})
    EXPECT_EQ(CoreCountFromPreference(8, c.preference), c.cores) << c.preference;
  EXPECT_EQ(CoreCountFromPreference(0, 0), 1);
  EXPECT_EQ(CoreCountFromPreference(0, 4), 1);
}

TEST(MachineValuesTest, ProcessCoreCountCountsTheProcessMask) {
  EXPECT_EQ(ProcessCoreCount(), SetBitCount(ProcessAffinityMask()));
  EXPECT_GE(ProcessCoreCount(), 1);
}

class LocalCoreCountTest : public ::testing::Test {
 protected:
  ClusterTestSandbox sandbox;
};

TEST_F(LocalCoreCountTest, WithoutPreferenceAllProcessCoresAreOffered) {
  EXPECT_EQ(LocalCoreCount(), ProcessCoreCount());
}

TEST_F(LocalCoreCountTest, UserPreferenceWinsOverProgramPreference) {
  TIniFile(sandbox.ProgramIni())
      .WriteInteger(QStringLiteral("Preferences"), QStringLiteral("NrCores"), -1);
  QDir().mkpath(sandbox.Path(QStringLiteral("appdata/Tovrin")));
  TIniFile(sandbox.UserIni())
      .WriteInteger(QStringLiteral("Preferences"), QStringLiteral("NrCores"), 1);
  EXPECT_EQ(LocalCoreCount(), 1);
}

TEST_F(LocalCoreCountTest, ProgramPreferenceAppliesWithoutUserValue) {
  TIniFile(sandbox.ProgramIni())
      .WriteInteger(QStringLiteral("Preferences"), QStringLiteral("NrCores"), -1);
  EXPECT_EQ(LocalCoreCount(), CoreCountFromPreference(ProcessCoreCount(), -1));
}

TEST_F(LocalCoreCountTest, TextThatIsNoNumberCountsAsNoPreference) {
  TIniFile(sandbox.ProgramIni())
      .WriteString(QStringLiteral("Preferences"), QStringLiteral("NrCores"),
                   QStringLiteral("many"));
  EXPECT_EQ(LocalCoreCount(), ProcessCoreCount());
}

TEST_F(LocalCoreCountTest, FirstAnswerIsKeptUntilReset) {
  TIniFile program(sandbox.ProgramIni());
  program.WriteInteger(QStringLiteral("Preferences"), QStringLiteral("NrCores"), 1);
  EXPECT_EQ(LocalCoreCount(), 1);
  // 0 would offer all cores, yet the kept answer 1 stands until the reset makes the file count
  // again.
  program.WriteInteger(QStringLiteral("Preferences"), QStringLiteral("NrCores"), 0);
  EXPECT_EQ(LocalCoreCount(), 1);
  ResetMachineValueCaches();
  EXPECT_EQ(LocalCoreCount(), ProcessCoreCount());
}

TEST_F(LocalCoreCountTest, SpeedAndOSLineComeFromTheMetrics) {
  const TSystemMetrics metrics;
  EXPECT_EQ(LocalCPUSpeed(), metrics.CPUspeed());
  EXPECT_EQ(LocalOSVersion(), metrics.OSVersion());
  EXPECT_FALSE(LocalOSVersion().isEmpty());
}

}  // namespace
