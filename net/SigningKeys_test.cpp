/*
 * Tests key files on a real file system, in a temporary folder made anew for each fixture test.
 * Pairs are written through WriteKeyPair, then a mode, link, owner, size or folder is changed and
 * the loaders have to refuse with an exact message. The tests of trusted keys show the two ways a
 * bad file is handled: named directly it throws, found in the folder it is skipped and its reason
 * is listed. The last test needs no files and covers the text form of public keys.
 */
#include "net/SigningKeys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tests/common/TestFiles.h"

using namespace tovrin;

namespace {

class SigningKeysTest : public ::testing::Test {
 protected:
  QString Path(const QString& name) const { return FDir.filePath(name); }
  // A key pair written as keygen writes it.
  QString WriteKey(const QString& name) {
    const QString path = Path(name);
    WriteKeyPair(path, *TSecretKey::Generate(), QStringLiteral("console@test"));
    return path;
  }
  // Gives the refusal's message, or "<loaded>" when the key was accepted, so one comparison covers
  // both outcomes. An exception of another type escapes and fails the test.
  static QString Refusal(const QString& path) {
    try {
      LoadSecretKey(path);
    } catch (const EKeyFileError& e) {
      return e.Message();
    }
    return QStringLiteral("<loaded>");
  }
  static mode_t Mode(const QString& path) {
    // The structure starts zeroed, so if stat fails the result is 0 and matches none of the
    // expected modes. The mask drops the file type and keeps the permission bits with setuid,
    // setgid and sticky.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
  }

  // Must be declared before FDir, whose initialiser uses its path. The folder and its contents are
  // removed when the fixture goes.
  QTemporaryDir FTemp;
  QDir FDir{FTemp.path()};
};

TEST_F(SigningKeysTest, WritesOwnerOnlySecretAndReadablePublicKeyWhateverTheUmask) {
  // A umask of 0 takes nothing away, so the modes seen below are those the writer set itself. It
  // applies to the whole process and is put back right after the write.
  const mode_t old = ::umask(0);
  const QString path = WriteKey(QStringLiteral("console.key"));
  ::umask(old);
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Mode(path + ".pub"), 0644u);
  const auto key = LoadSecretKey(path);
  EXPECT_EQ(LoadPublicKey(path + ".pub"), key->PublicKey());
  EXPECT_TRUE(ReadFile(path + ".pub").endsWith(" console@test\n"));
}

TEST_F(SigningKeysTest, NeverOverwritesAKey) {
  const QString path = WriteKey(QStringLiteral("console.key"));
  const QByteArray secret = ReadFile(path);
  const QByteArray pub = ReadFile(path + ".pub");
  // A different key is offered here, so the comparisons that follow would notice if either file
  // had been replaced.
  EXPECT_THROW(WriteKeyPair(path, *TSecretKey::Generate(), QString()), EKeyFileError);
  EXPECT_EQ(ReadFile(path), secret);
  EXPECT_EQ(ReadFile(path + ".pub"), pub);
  // A public key in the way stops the pair before a secret key is left behind.
  WriteFile(Path(QStringLiteral("other.key.pub")), "ed25519 x\n");
  EXPECT_THROW(WriteKeyPair(Path(QStringLiteral("other.key")), *TSecretKey::Generate(), QString()),
               EKeyFileError);
  EXPECT_FALSE(QFile::exists(Path(QStringLiteral("other.key"))));
}

TEST_F(SigningKeysTest, RefusesSecretKeysOthersCouldReadOrReplace) {
  const QString good = WriteKey(QStringLiteral("good.key"));
  // The unmodified key has to load, or the refusals below would prove nothing about the single
  // change made in each case.
  ASSERT_EQ(Refusal(good), QStringLiteral("<loaded>"));

  const QString open = WriteKey(QStringLiteral("open.key"));
  ::chmod(QFile::encodeName(open).constData(), 0644);
  EXPECT_EQ(Refusal(open),
            open + ": is readable or writable by group or others (mode 0644; use 0600)");

  const QString link = Path(QStringLiteral("link.key"));
  ASSERT_TRUE(QFile::link(good, link));
  EXPECT_EQ(Refusal(link), link + ": is a symbolic link");

  const QString shortKey = Path(QStringLiteral("short.key"));
  // Half a key, given mode 0600 so that its permissions are in order and the size is what remains
  // to complain about.
  WriteFile(shortKey, ReadFile(good).left(32));
  ::chmod(QFile::encodeName(shortKey).constData(), 0600);
  EXPECT_EQ(Refusal(shortKey), shortKey + ": has the wrong size (32 bytes, a secret key has 64)");

  const QString folder = Path(QStringLiteral("shared"));
  ASSERT_TRUE(FDir.mkdir(QStringLiteral("shared")));
  const QString inShared = folder + "/console.key";
  // The key is written first and the folder opened up afterwards, so the file's own mode stays at
  // 0600 and the folder is the reason for refusal.
  WriteKeyPair(inShared, *TSecretKey::Generate(), QString());
  ::chmod(QFile::encodeName(folder).constData(), 0777);
  EXPECT_EQ(Refusal(inShared), inShared + ": is in a folder that others can write to");

  const QString missing = Path(QStringLiteral("missing.key"));
  // The expected text is the system's English wording for ENOENT.
  EXPECT_EQ(Refusal(missing), missing + ": No such file or directory");
}

TEST_F(SigningKeysTest, RefusesAKeyOfAnotherOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  const QString path = WriteKey(QStringLiteral("theirs.key"));
  // Root runs this test, so 4242 is neither the current user nor root, the two owners that are
  // accepted.
  ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 4242, 4242), 0);
  EXPECT_EQ(Refusal(path), path + ": is owned by another user");
}

TEST_F(SigningKeysTest, TrustsNamedFilesAndTheFolderSkippingBadFilesThere) {
  const QString first = WriteKey(QStringLiteral("first.key"));
  ASSERT_TRUE(FDir.mkdir(QStringLiteral("trusted")));
  const QString trusted = Path(QStringLiteral("trusted"));
  QFile::copy(first + ".pub", trusted + "/first.pub");
  const QString second = WriteKey(QStringLiteral("second.key"));
  QFile::copy(second + ".pub", trusted + "/second.pub");
  // Two words, as in a real key line, but the first is not "ed25519", so FromText returns nothing.
  WriteFile(trusted + "/broken.pub", "ssh-rsa AAAA\n");
  // This file must not show up in `skipped`: without the .pub ending it is not taken for a key at
  // all.
  WriteFile(trusted + "/notes.txt", "not a key\n");

  QStringList skipped;
  const auto keys = LoadTrustedKeys({first + ".pub"}, trusted, &skipped);
  ASSERT_EQ(keys.size(), 2u);  // first.pub counted once
  // Keys of named files come before those found in the folder.
  EXPECT_EQ(keys[0], LoadPublicKey(first + ".pub"));
  EXPECT_EQ(keys[1], LoadPublicKey(second + ".pub"));
  EXPECT_EQ(skipped, QStringList{trusted + "/broken.pub: does not hold an ed25519 public key"});
  // The same broken file that was skipped in the folder stops the load when it is named.
  EXPECT_THROW(LoadTrustedKeys({trusted + "/broken.pub"}, QString()), EKeyFileError);
}

TEST_F(SigningKeysTest, RefusesTrustedKeysOthersCouldHavePlanted) {
  // A console key anyone could have written is no console's key: named, it stops the client;
  // in the folder, it is skipped with its reason.
  const QString good = WriteKey(QStringLiteral("console.key")) + ".pub";
  ASSERT_TRUE(FDir.mkdir(QStringLiteral("trusted")));
  const QString trusted = Path(QStringLiteral("trusted"));
  QFile::copy(good, trusted + "/console.pub");
  const QString planted = trusted + "/planted.pub";
  QFile::copy(WriteKey(QStringLiteral("attacker.key")) + ".pub", planted);
  ::chmod(QFile::encodeName(planted).constData(), 0666);
  // The link leads to a good key and is refused all the same, because it is a link.
  QFile::link(good, trusted + "/link.pub");

  QStringList skipped;
  EXPECT_EQ(LoadTrustedKeys({}, trusted, &skipped), std::vector<TPublicKey>{LoadPublicKey(good)});
  // The reasons are expected in the order of the file names, link.pub before planted.pub, although
  // planted.pub was created first.
  EXPECT_EQ(skipped, (QStringList{trusted + "/link.pub: is a symbolic link",
                                  planted + ": is writable by group or others (mode 0666)"}));
  // EXPECT_THROW would not show the message, so the exception is caught by hand and ADD_FAILURE
  // marks the case where none came.
  try {
    LoadTrustedKeys({planted}, QString());
    ADD_FAILURE() << "a world-writable key was trusted";
  } catch (const EKeyFileError& e) {
    EXPECT_EQ(e.Message(), planted + ": is writable by group or others (mode 0666)");
  }
  ::chmod(QFile::encodeName(planted).constData(), 0644);
  ::chmod(QFile::encodeName(trusted).constData(), 0777);
  // The file's mode is in order again by now, which leaves the folder's 0777 as the reason.
  EXPECT_THROW(LoadTrustedKeys({planted}, QString()), EKeyFileError);
}

TEST(PublicKeyText, RoundTripsAndRefusesOtherTexts) {
  const TPublicKey key = TSecretKey::Generate()->PublicKey();
  // The comment has spaces of its own, which must not disturb the reading of the key.
  EXPECT_EQ(TPublicKey::FromText(key.ToText(QStringLiteral("a b c")).toUtf8()), key);
  // The entries fail at different steps: too few words, base64 that does not decode, a decoded
  // size other than 32 ("AAAA" gives 3 bytes), or another key type.
  for (const char* text : {"", "ed25519", "ed25519 !!!", "ed25519 AAAA", "rsa AAAA",
                           "ed25519 AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gIQ=="})
    EXPECT_EQ(TPublicKey::FromText(text), std::nullopt) << text;
  // Eight bytes at two hexadecimal digits each.
  EXPECT_EQ(KeyIDText(key.ID()).size(), 16);
}

}  // namespace
