#include "net/KeyRights.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "net/Protocol.h"
#include "net/Signing_testutil.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

QByteArray Key(int ASeed) { return TestKey(ASeed)->PublicKey().ToText().toLatin1(); }

TEST(KeyRights, OptionsBeforeTheKeyLimitWhatItMayCommand) {
  struct TCase {
    QByteArray Options;
    const char* Command;
    const char* Name;
    const char* Source;
    bool Allowed;
  } cases[] = {
      {"", "Shut_Down", "anyone", "192.0.2.1", true},
      {"commands=restart", "Restart", "a", "127.0.0.1", true},
      {"commands=restart", "Shut_Down", "a", "127.0.0.1", false},
      {"commands=\"restart,shutdown\"", "Shut_Down", "a", "127.0.0.1", true},
      {"names=\"lab-*,gpu-*\"", "Restart", "gpu-7", "127.0.0.1", true},
      {"names=\"lab-*,gpu-*\"", "Restart", "vm:cpu-7", "127.0.0.1", false},
      {"from=10.0.0.0/8", "Restart", "a", "10.20.30.40", true},
      {"from=10.0.0.0/8", "Restart", "a", "11.0.0.1", false},
      {"from=\"10.0.0.0/8,192.168.1.7\"", "Restart", "a", "192.168.1.7", true},
      {"commands=restart,names=\"lab-*\",from=127.0.0.1", "Restart", "lab-1", "127.0.0.1", true},
      {"commands=restart,names=\"lab-*\",from=127.0.0.1", "Restart", "lab-1", "127.0.0.2", false},
  };
  for (const TCase& c : cases) {
    QString error;
    const QByteArray line = (c.Options.isEmpty() ? QByteArray() : c.Options + ' ') + Key(1);
    const auto parsed = ParseTrustedKeyLine(line, error);
    ASSERT_TRUE(parsed) << line.toStdString() << ": " << error.toStdString();
    EXPECT_EQ(parsed->Key, TestKey(1)->PublicKey());
    EXPECT_EQ(parsed->Rights.All(), c.Options.isEmpty());
    EXPECT_EQ(parsed->Rights.Allows(c.Command, c.Name, c.Source), c.Allowed) << line.toStdString();
  }
}

TEST(KeyRights, AMalformedOptionsFieldRefusesThatLineWithItsReason) {
  struct TCase {
    QByteArray Line;
    const char* Says;
  } cases[] = {
      {"colour=blue " + Key(1), "unknown option 'colour'"},
      {"commands=reboot " + Key(1), "unknown command 'reboot'"},
      {"names=\"lab-* " + Key(1), "not closed"},
      {"from=10.0.0.300 " + Key(1), "not an IPv4 address"},
      {"names=\"\" " + Key(1), "option 'names' is empty"},
      {"commands,names=a " + Key(1), "option 'commands' has no value"},
      {"names=\"lab-*\",names=\"*\" " + Key(1), "option 'names' is given twice"},
      {"from=10.0.0.1,commands=restart,from=0.0.0.0/0 " + Key(1), "option 'from' is given twice"},
      {"ssh-rsa AAAA", "does not hold an ed25519 public key"},
      {"commands=restart", "does not hold an ed25519 public key"},
  };
  for (const TCase& c : cases) {
    QString error;
    EXPECT_FALSE(ParseTrustedKeyLine(c.Line, error)) << c.Line.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String(c.Says))) << error.toStdString();
  }
}

TEST(KeyRights, AFileOfSeveralLinesKeepsItsGoodLinesAndNamesItsBadOnes) {
  TestSandbox sandbox;
  const QString path = sandbox.Path("consoles.pub");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Longer than the first 4,096 bytes that one key line used to be read from.
  file.write("# the consoles of the lab\n" + QByteArray(5000, '#') + "\n" + Key(1) + "\n\n" +
             "commands=restart " + Key(2) + "\n" + "colour=blue " + Key(3) + "\n" + Key(1) + "\n");
  file.close();
  ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
  QStringList skipped;
  const std::vector<TTrustedKeyLine> lines = LoadTrustedKeyLines({path}, QString(), &skipped);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].Rights.All());
  EXPECT_EQ(lines[1].Key, TestKey(2)->PublicKey());
  EXPECT_FALSE(lines[1].Rights.Allows(protocol::kShutDown, "a", "127.0.0.1"));
  EXPECT_EQ(skipped, QStringList{path + ":6: unknown option 'colour' (commands, names, from)"});

  QFile bad(sandbox.Path("bad.pub"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("colour=blue " + Key(3) + "\n");
  bad.close();
  EXPECT_THROW(LoadTrustedKeyLines({bad.fileName()}, QString()), EKeyFileError);
}

}  // namespace
