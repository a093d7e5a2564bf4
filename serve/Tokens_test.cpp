/*
 * Tests tokens from the single line up to the file on disk: what a line parses to, which presented
 * texts find a scope, which files are refused, and whether a token that was added is accepted
 * after a reload. The hashes are made with TokenHashHex, so parsing and lookup are checked against
 * the same function that AddToken uses. Tests that need files work in a temporary directory of
 * their own.
 */
#include "serve/Tokens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace tovrin;

namespace {

const std::string kHash = std::string(TokenHashHex("secret").constData());

// The mode is set by chmod after writing, since the mode of a newly created file depends on the
// umask and the tests need exact modes.
QString WriteFile(const QString& APath, const QByteArray& AText, mode_t AMode) {
  QFile file(APath);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(AText);
  file.close();
  ::chmod(QFile::encodeName(APath).constData(), AMode);
  return APath;
}

}  // namespace

TEST(Tokens, LinesReadOrSayWhatIsWrong) {
  struct TCase {
    std::string Line;
    bool Token;
    bool Error;
  };
  // Each bad line breaks one rule. Cutting two digits off the hash leaves 62 and adding "00" makes
  // 66, while 64 times 'g' has the right length but no digits. The name of 65 letters is one over
  // the limit.
  const std::vector<TCase> cases = {
      {"grafana read " + kHash, true, false},
      {"  ops.team-1\tcommand\t" + kHash + "  \r", true, false},
      {"", false, false},
      {"   # a comment", false, false},
      {"grafana read", false, true},
      {"grafana write " + kHash, false, true},
      {"graf/ana read " + kHash, false, true},
      {"grafana read " + kHash.substr(2), false, true},
      {"grafana read " + kHash + "00", false, true},
      {"grafana read " + std::string(64, 'g'), false, true},
      {"grafana read " + kHash + " extra", false, true},
      {std::string(65, 'n') + " read " + kHash, false, true},
  };
  for (const TCase& c : cases) {
    QString error;
    const std::optional<TTokenLine> line = ParseTokenLine(c.Line, error);
    // Both results are checked because blank and comment lines must give neither a token nor an
    // error.
    EXPECT_EQ(line.has_value(), c.Token) << c.Line;
    EXPECT_EQ(!error.isEmpty(), c.Error) << c.Line;
  }
}

TEST(Tokens, FindNamesTheScopeOfTheMatchingHashOnly) {
  // The second hash is in upper case and a comment stands between the tokens, so the count of 2
  // and the match for c-token cover both.
  const TTokenTable table =
      TTokenTable::Parse(QByteArray("reader read ") + TokenHashHex("r-token") +
                             "\n# x\nadmin command " + TokenHashHex("c-token").toUpper() + "\n",
                         QStringLiteral("test"));
  EXPECT_EQ(table.Count(), 2);
  EXPECT_EQ(table.Find("r-token"), TTokenScope::tsRead);
  EXPECT_EQ(table.Find("c-token"), TTokenScope::tsCommand);
  EXPECT_EQ(table.Find("r-toke"), std::nullopt);
  EXPECT_EQ(table.Find(""), std::nullopt);
  // The hash is not the token.
  EXPECT_EQ(table.Find(TokenHashHex("r-token").toStdString()), std::nullopt);
  try {
    TTokenTable::Parse("ok read " + TokenHashHex("x") + "\nbroken\n", QStringLiteral("f"));
    FAIL() << "a broken line was taken";
  } catch (const ETokenFileError& error) {
    EXPECT_EQ(error.Message(),
              QStringLiteral("Token file f, line 2, does not hold NAME SCOPE SHA256-OF-TOKEN"));
  }
}

TEST(Tokens, FilesOthersCouldTouchAreRefused) {
  QTemporaryDir dir;
  const QString good = WriteFile(dir.filePath("good"), "a read " + TokenHashHex("t") + "\n", 0600);
  EXPECT_EQ(TTokenTable::Load(good).Find("t"), TTokenScope::tsRead);

  // The file is empty, so its mode is the only thing to object to.
  const QString open = WriteFile(dir.filePath("open"), "", 0644);
  // The link leads to the file that has just loaded, so the refusal can only come from the link
  // itself.
  const QString link = dir.filePath("link");
  ASSERT_EQ(::symlink(QFile::encodeName(good).constData(), QFile::encodeName(link).constData()), 0);
  const QString fifo = dir.filePath("fifo");
  // An ordinary blocking open for reading waits on a fifo without a writer, so this case also
  // shows that loading does not hang.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  for (const auto& [path, reason] : std::vector<std::pair<QString, QString>>{
           {open, "is readable or writable by group or others (mode 0644; use 0600)"},
           {link, "is a symbolic link"},
           {fifo, "is not a regular file"},
           {dir.filePath("missing"), "No such file or directory"}}) {
    try {
      TTokenTable::Load(path);
      ADD_FAILURE() << path.toStdString() << " was taken";
    } catch (const ETokenFileError& error) {
      EXPECT_EQ(error.Message(), QStringLiteral("Token file %1: %2").arg(path, reason));
    }
  }
}

TEST(Tokens, AddPrintsATokenThatTheFileThenAccepts) {
  QTemporaryDir dir;
  const QString path = dir.filePath("tokens");
  const QByteArray first = AddToken(path, QStringLiteral("grafana"), TTokenScope::tsRead);
  // The second call has to rewrite the file with the first line kept; finding both tokens below
  // proves it.
  const QByteArray second = AddToken(path, QStringLiteral("ops"), TTokenScope::tsCommand);
  EXPECT_EQ(first.size(), 43);
  EXPECT_NE(first, second);
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
  // The mask drops the file type from st_mode and keeps the permission and special bits.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const TTokenTable table = TTokenTable::Load(path);
  EXPECT_EQ(table.Find(first.toStdString()), TTokenScope::tsRead);
  EXPECT_EQ(table.Find(second.toStdString()), TTokenScope::tsCommand);
  // Only hashes are stored.
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_FALSE(text.contains(first));
  // The name is taken, so the call fails before a new token is made.
  EXPECT_THROW(AddToken(path, QStringLiteral("grafana"), TTokenScope::tsRead), ETokenFileError);
  EXPECT_THROW(AddToken(path, QStringLiteral("bad name"), TTokenScope::tsRead), ETokenFileError);
  // A link planted at the name is refused, and what it points at stays as it was.
  const QString victim = WriteFile(dir.filePath("victim"), "keep\n", 0600);
  const QString link = dir.filePath("planted");
  ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(link).constData()),
            0);
  EXPECT_THROW(AddToken(link, QStringLiteral("ops"), TTokenScope::tsRead), ETokenFileError);
  QFile kept(victim);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("keep\n"));
}
