#include "support/PrintableText.h"

#include <gtest/gtest.h>

using namespace tovrin;

namespace {

struct TPrintableCase {
  QString Text;
  QString Printed;
};

TEST(PrintableText, OutsideTextCannotBreakForgeOrReorderALine) {
  // Backslashes are doubled so that a typed \n stays distinct from an escaped line feed: the
  // former prints as \\n, the latter as \n.
  const TPrintableCase cases[] = {
      {QStringLiteral("C:\\Jobs\\ D:\\Data\\"), QStringLiteral("C:\\\\Jobs\\\\ D:\\\\Data\\\\")},
      {QStringLiteral("a\nb\rc\td"), QStringLiteral("a\\nb\\rc\\td")},
      {QStringLiteral("x\x1b[2Jy"), QStringLiteral("x\\x1b[2Jy")},
      {QString(QChar(0)) + QChar(0x7F), QStringLiteral("\\x00\\x7f")},
      {QStringLiteral("line\u2028next\u0085"), QStringLiteral("line\\u2028next\\u0085")},
      // Every embedding, override and isolate, and their neighbours, which stay.
      {QStringLiteral("\u2029\u202A\u202B\u202C\u202D\u202E\u202F"),
       QStringLiteral("\\u2029\\u202a\\u202b\\u202c\\u202d\\u202e\u202F")},
      {QStringLiteral("\u2065\u2066\u2067\u2068\u2069\u206A"),
       QStringLiteral("\u2065\\u2066\\u2067\\u2068\\u2069\u206A")},
      {QStringLiteral("job \u202Etxt.exe"), QStringLiteral("job \\u202etxt.exe")},
      {QStringLiteral("重启 ok"), QStringLiteral("重启 ok")},
  };
  // The expected form labels a failure because, being escaped, it stays on one line.
  for (const TPrintableCase& c : cases)
    EXPECT_EQ(PrintableText(c.Text), c.Printed) << c.Printed.toStdString();
}

}  // namespace
