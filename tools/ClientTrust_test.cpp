/*
 * Loads key files, a key folder and a stored settings value through LoadClientTrust and checks the
 * TAgentTrust that comes back. The tests write key pairs below the sandbox's root, name them in a
 * TClientOptions, and compare the result with what LoadPublicKey reads from the same files. A bad
 * file inside a folder ends up in the skipped list, while a named source that gives no usable key
 * throws EKeyFileError.
 */
#include "tools/ClientTrust.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/RegistryKey.h"
#include "tests/common/TestFiles.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

class ClientTrustTest : public ::testing::Test {
 protected:
  // Returns the secret key's path; the public half lies beside it under the same path with ".pub"
  // added.
  QString Key(const QString& name) {
    const QString path = Sandbox.Root() + "/" + name;
    WriteKeyPair(path, *TSecretKey::Generate(), QString());
    return path;
  }
  TestSandbox Sandbox;
};

TEST_F(ClientTrustTest, ReadsTheNamedKeysTheFolderAndTheClientKey) {
  const QString console = Key("console.key");
  const QString client = Key("client.key");
  const QString folder = Sandbox.Root() + "/trusted";
  QDir().mkpath(folder);
  const QString other = Key("other.key");
  QFile::copy(other + ".pub", folder + "/other.pub");
  // No key line: it must be skipped and reported without costing the good key next to it.
  WriteFile(folder + "/bad.pub", "nothing\n");
  TClientOptions options;
  options.TrustFiles = {console + ".pub"};
  options.TrustDir = folder;
  options.ClientKeyFile = client;
  options.SignatureWindow = 20;
  QStringList skipped;
  const TAgentTrust trust = LoadClientTrust(options, skipped);
  // The vector comparison also fixes the order: keys of named files come before those of the
  // folder.
  EXPECT_EQ(trust.TrustedKeys, (std::vector<TPublicKey>{LoadPublicKey(console + ".pub"),
                                                        LoadPublicKey(other + ".pub")}));
  ASSERT_TRUE(trust.ClientKey);
  EXPECT_EQ(trust.ClientKey->PublicKey(), LoadPublicKey(client + ".pub"));
  // The option counts seconds, the trust milliseconds: 20 * 1000 = 20000.
  EXPECT_EQ(trust.SignatureWindowMs, 20000);
  EXPECT_EQ(skipped.size(), 1);
}

TEST_F(ClientTrustTest, AKeyLineOfLimitedRightsLimitsTheClients) {
  const QString console = Key("console.key");
  const QString limited = Sandbox.Root() + "/limited.pub";
  // The limits stand in front of the key on its own line, so they belong to that key alone.
  WriteFile(limited, "commands=restart,names=\"*-lab-*\" " + ReadFile(console + ".pub"));
  TClientOptions options;
  options.TrustFiles = {limited};
  QStringList skipped;
  const TAgentTrust trust = LoadClientTrust(options, skipped);
  ASSERT_EQ(trust.TrustedKeys.size(), 1u);
  const auto rights = trust.KeyRights.find(trust.TrustedKeys[0].ID());
  ASSERT_NE(rights, trust.KeyRights.end());
  // "Restart" matches although the file says "restart", and "*-lab-*" covers "vm:svc-lab-1" but
  // not "vm:svc-office-1".
  EXPECT_TRUE(rights->second.Allows("Restart", "vm:svc-lab-1", "10.0.0.1"));
  EXPECT_FALSE(rights->second.Allows("Shut_Down", "vm:svc-lab-1", "10.0.0.1"));
  EXPECT_FALSE(rights->second.Allows("Restart", "vm:svc-office-1", "10.0.0.1"));
}

TEST_F(ClientTrustTest, TheSettingNamesTheFolderWhenNoOptionDoes) {
  const QString folder = Sandbox.Root() + "/keys";
  QDir().mkpath(folder);
  const QString console = Key("console.key");
  QFile::copy(console + ".pub", folder + "/console.pub");
  TRegistryKey key;
  ASSERT_TRUE(key.OpenKey(QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings"), true));
  key.WriteString(QStringLiteral("TrustedKeysDir"), folder);
  QStringList skipped;
  EXPECT_EQ(LoadClientTrust(TClientOptions(), skipped).TrustedKeys,
            std::vector<TPublicKey>{LoadPublicKey(console + ".pub")});
}

TEST_F(ClientTrustTest, RefusesUnusableKeysRatherThanRunningOpen) {
  const QString folder = Sandbox.Root() + "/empty";
  QDir().mkpath(folder);
  QStringList skipped;
  TClientOptions emptyFolder;
  emptyFolder.TrustDir = folder;
  // Single bad files in a folder are skipped, but a folder that yields no key at all throws.
  EXPECT_THROW(LoadClientTrust(emptyFolder, skipped), EKeyFileError);
  TClientOptions openKey;
  openKey.ClientKeyFile = Key("open.key");
  // Gives the secret key file mode 0604: the read bit for others alone is enough to have it
  // refused.
  QFile::setPermissions(openKey.ClientKeyFile,
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
  EXPECT_THROW(LoadClientTrust(openKey, skipped), EKeyFileError);
  TClientOptions missing;
  missing.TrustFiles = {Sandbox.Root() + "/missing.pub"};
  EXPECT_THROW(LoadClientTrust(missing, skipped), EKeyFileError);
}

}  // namespace
