/*
 * Checks the translated patterns by matching them against whole texts, one table row at a time.
 */
#include "support/ShellGlob.h"

#include <gtest/gtest.h>

using namespace tovrin;

// The last row's pattern reads x^[\^] once the C++ escape is resolved: a plain "^" followed by a
// set of backslash and "^", both of which need escaping in the expression.
TEST(ShellGlob, MatchesTheWholeTextAsAShellDoes) {
  struct TCase {
    const char* Pattern;
    const char* Text;
    bool Matches;
  } cases[] = {
      {"Debian*", "Debian GNU/Linux 12", true},  // "*" crosses "/"
      {"*lab*", "vm:root-lab-1", true},
      {"lab*", "vm:root-lab-1", false},
      {"vm:gpu-?", "vm:gpu-7", true},
      {"vm:gpu-?", "vm:gpu-17", false},
      {"node[0-3]", "node2", true},
      {"node[!0-3]", "node2", false},
      {"node[!0-3]", "node7", true},
      {"a[]]b", "a]b", true},
      {"a[b", "a[b", true},
      {"a.b(c)+", "a.b(c)+", true},
      {"a.b", "axb", false},
      {"", "", true},
      {"x^[\\^]", "x^^", true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ShellGlob(QString::fromUtf8(c.Pattern)).match(QString::fromUtf8(c.Text)).hasMatch(),
              c.Matches)
        << c.Pattern << " / " << c.Text;
  EXPECT_TRUE(ShellGlob("DEB*", Qt::CaseInsensitive).match("debian").hasMatch());
}
