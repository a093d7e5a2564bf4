/*
 * Checks PrintableText, which comes in through ClientLog.h, against a table of control characters,
 * line separators, backslashes and plain text.
 */
#include "tools/ClientLog.h"

#include <gtest/gtest.h>

namespace {

struct TPrintableCase {
  QString Text;
  QString Printed;
};

// Backslashes are doubled, so a typed \n stays distinct from an escaped line break. The Chinese
// text comes through unchanged.
TEST(ClientLogTest, OutsideTextCannotBreakOrForgeALine) {
  const TPrintableCase cases[] = {
      {QStringLiteral("C:\\Jobs\\ D:\\Data\\"), QStringLiteral("C:\\\\Jobs\\\\ D:\\\\Data\\\\")},
      {QStringLiteral("a\nb\rc\td"), QStringLiteral("a\\nb\\rc\\td")},
      {QStringLiteral("x\x1b[2Jy"), QStringLiteral("x\\x1b[2Jy")},
      {QString(QChar(0)) + QChar(0x7F), QStringLiteral("\\x00\\x7f")},
      {QStringLiteral("line\u2028next\u0085"), QStringLiteral("line\\u2028next\\u0085")},
      {QStringLiteral("重启 ok"), QStringLiteral("重启 ok")},
  };
  for (const TPrintableCase& c : cases)
    EXPECT_EQ(PrintableText(c.Text), c.Printed) << c.Printed.toStdString();
}

}  // namespace
