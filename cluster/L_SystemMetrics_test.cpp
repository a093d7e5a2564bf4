#include "cluster/L_SystemMetrics.h"

#include <gtest/gtest.h>

using namespace tovrin;

// A clock of 0 is accepted, since it may be unreadable, but the memory checks need a readable
// /proc/meminfo.
TEST(SystemMetricsTest, ThisMachineReportsPlausibleValues) {
  const TSystemMetrics metrics;
  EXPECT_GE(metrics.CPUspeed(), 0.0);
  EXPECT_FALSE(metrics.ProcessorName().isEmpty());
  const QString os = metrics.OSVersion();
  EXPECT_FALSE(os.isEmpty());
  EXPECT_FALSE(os.contains(QLatin1Char('\n')));
  EXPECT_GE(metrics.NrOfCPUs(), 1);
  EXPECT_LE(metrics.NrOfCPUs(), 32);
  const int64_t total = metrics.TotalMemory();
  const int64_t free = metrics.FreeMemory();
  EXPECT_GT(free, 0);
  EXPECT_GT(total, free);
  EXPECT_EQ(metrics.NrOfColors(), 16777216);
  // Hardware support implies a library; only hardware without a library would fail here.
  EXPECT_TRUE(metrics.SupportsOpenGL() || !metrics.HardwareSupportsOpenGL());
}

TEST(SystemMetricsTest, CPUCountRulesOnMasks) {
  struct Case {
    uint32_t mask;
    int32_t leading;
    int32_t all;
  };
  // The two counts differ as soon as a clear bit lies below a set one: 0b0110 has two set bits but
  // none counted from bit 0.
  for (const Case& c : {Case{0b1011, 2, 3}, Case{0b0111, 3, 3}, Case{0b0110, 0, 2}, Case{0, 0, 0},
                        Case{0xFFFFFFFFu, 32, 32}, Case{0x80000001u, 1, 2}}) {
    EXPECT_EQ(LeadingCPUCount(c.mask), c.leading) << c.mask;
    EXPECT_EQ(SetBitCount(c.mask), c.all) << c.mask;
  }
}

TEST(SystemMetricsTest, ProcessMaskIsPartOfTheMachine) {
  const uint32_t process = ProcessAffinityMask();
  EXPECT_NE(process, 0u);
  // No processor may be in the process's mask that the system's mask lacks.
  EXPECT_EQ(process & ~SystemAffinityMask(), 0u);
}

TEST(SystemMetricsTest, KernelCpuLists) {
  EXPECT_EQ(CpuListMask("0-3\n"), 0b1111u);
  EXPECT_EQ(CpuListMask("0,2-3"), 0b1101u);
  EXPECT_EQ(CpuListMask("0"), 1u);
  EXPECT_EQ(CpuListMask("0-63"), 0xFFFFFFFFu);  // only bits 0..31 count
  EXPECT_EQ(CpuListMask(""), 0u);
  EXPECT_EQ(CpuListMask("garbage"), 0u);
}

// 4 bits on 4 planes make 16 bits, so 65536 colours. 32 bits count as 24, and two such planes
// still stop at 24.
TEST(SystemMetricsTest, ColorCountUsesAtMost24Bits) {
  EXPECT_EQ(ColorCount(32, 1), 16777216);
  EXPECT_EQ(ColorCount(24, 1), 16777216);
  EXPECT_EQ(ColorCount(16, 1), 65536);
  EXPECT_EQ(ColorCount(8, 1), 256);
  EXPECT_EQ(ColorCount(4, 4), 65536);
  EXPECT_EQ(ColorCount(32, 2), 16777216);
}

TEST(SystemMetricsTest, OSVersionLine) {
  EXPECT_EQ(ComposeOSVersion(QStringLiteral("Debian GNU/Linux 12 (bookworm)"),
                             QStringLiteral("6.1.0-18-amd64")),
            QStringLiteral("Debian GNU/Linux 12 (bookworm)  -  6.1.0-18-amd64"));
  EXPECT_EQ(ComposeOSVersion(QStringLiteral("Debian"), QString()), QStringLiteral("Debian"));
  EXPECT_EQ(ComposeOSVersion(QString(), QStringLiteral("6.1.0")), QStringLiteral("[Unknown]"));
}

TEST(SystemMetricsTest, OsReleaseValues) {
  // After C++ escaping, the BUILD line reads BUILD="say \"hi\"", so it covers both removing the
  // outer quotes and resolving the inner backslashes. ID has no quotes, VARIANT has single ones.
  const QByteArray content =
      "NAME=\"Debian GNU/Linux\"\n"
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "ID=debian\n"
      "VARIANT='Server Edition'\n"
      "BUILD=\"say \\\"hi\\\"\"\n";
  EXPECT_EQ(OsReleaseValue(content, "PRETTY_NAME"),
            QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
  EXPECT_EQ(OsReleaseValue(content, "NAME"), QStringLiteral("Debian GNU/Linux"));
  EXPECT_EQ(OsReleaseValue(content, "ID"), QStringLiteral("debian"));
  EXPECT_EQ(OsReleaseValue(content, "VARIANT"), QStringLiteral("Server Edition"));
  EXPECT_EQ(OsReleaseValue(content, "BUILD"), QStringLiteral("say \"hi\""));
  EXPECT_EQ(OsReleaseValue(content, "VERSION"), QString());
}
