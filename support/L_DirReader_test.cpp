/*
 * Runs the directory reader on real files in a sandbox. The fixture builds one folder whose names
 * probe the edges of the matching rules: mixed case, two dots, no extension, hidden entries and a
 * directory named like a file. Each test points a reader at it and checks the lists, sizes or
 * snapshot behaviour; a last test without the fixture covers directories that cannot be listed.
 */
#include "support/L_DirReader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <algorithm>

#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

// A failed ASSERT leaves only this function, so the calling test goes on.
void MakeFile(const QString& path, qint64 size = 0) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_TRUE(file.resize(size));
}

// Enumeration order is up to the file system, so lists are sorted before comparing. The sort is
// case-sensitive: "ABC.txt" comes before "a.txt".
QStringList Sorted(QStringList list) {
  list.sort();
  return list;
}

// A directory with the files and folders the queries are asked about.
class DirReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir().mkpath(Dir));
    for (const char* name :
         {"A.CLT", "b.clt", "c.clt.bak", ".d.clt", "ABC.txt", "a.txt", "xab.txt", "noext"})
      MakeFile(Dir + "/" + name);
    for (const char* name : {"sub", ".hidden", "sub.clt"}) ASSERT_TRUE(QDir(Dir).mkdir(name));
  }

  QString In(const char* name) const { return Dir + "/" + name; }

  // Must stay declared before Dir, whose initializer calls it.
  TestSandbox Sandbox;
  const QString Dir = Sandbox.Path("list");
};

TEST_F(DirReaderTest, FilesByExtensionFoldsAsciiCaseAndNeedsTheDot) {
  TDirectoryReader reader;
  reader.SetDirectory(Dir);
  // Three near misses stay out: "c.clt.bak" ends in another extension, ".d.clt" is hidden and
  // "sub.clt" is a directory.
  EXPECT_EQ(Sorted(reader.FilesByExtension(".clt")), (QStringList{In("A.CLT"), In("b.clt")}));
  EXPECT_EQ(reader.FilesByExtension(".CLT").size(), 2);
  EXPECT_TRUE(reader.FilesByExtension("clt").isEmpty());
  EXPECT_EQ(reader.FilesByExtension(""), QStringList{In("noext")});
}

TEST_F(DirReaderTest, FilesStartingWithMatchesTheNameStartAndOptionallyTheExtension) {
  TDirectoryReader reader;
  reader.SetDirectory(Dir);
  struct Case {
    const char* start;
    const char* ext;
    QStringList expected;
  };
  // "ABC.txtx" is one character longer than the file it resembles, so it must match nothing; an
  // empty start matches all seven visible files.
  const Case cases[] = {
      {"ab", "", {In("ABC.txt")}},
      {"ab", ".TXT", {In("ABC.txt")}},
      {"a", ".txt", {In("ABC.txt"), In("a.txt")}},
      {"a", ".clt", {In("A.CLT")}},
      {"ABC.txtx", "", {}},
      {"",
       "",
       {In("A.CLT"), In("ABC.txt"), In("a.txt"), In("b.clt"), In("c.clt.bak"), In("noext"),
        In("xab.txt")}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Sorted(reader.FilesStartingWith(c.start, c.ext)), Sorted(c.expected))
        << c.start << " " << c.ext;
}

TEST_F(DirReaderTest, ListsFullPathsUnderOneDelimiterWithOrWithoutTheTrailingOne) {
  TDirectoryReader plain, trailing;
  plain.SetDirectory(Dir);
  trailing.SetDirectory(Dir + "/");
  EXPECT_EQ(plain.Directory(), Dir + "/");
  EXPECT_EQ(plain.Files(), trailing.Files());
  EXPECT_EQ(plain.SubDirectories(), trailing.SubDirectories());
  // Eight files were made, and ".d.clt" is hidden.
  EXPECT_EQ(plain.Files().size(), 7u);
  for (const TDirFileEntry& file : plain.Files()) {
    EXPECT_TRUE(file.Path.startsWith(Dir + "/")) << file.Path.toStdString();
    EXPECT_FALSE(file.Path.mid(Dir.size() + 1).contains('/'));
  }
  // Hidden, "." and ".." are left out; a directory whose name looks like a file stays one.
  EXPECT_EQ(Sorted(plain.SubDirectories()), (QStringList{In("sub.clt/"), In("sub/")}));

  TDirectoryReader root;
  root.SetDirectory("");
  EXPECT_EQ(root.Directory(), "/");
}

TEST_F(DirReaderTest, FilesCarryTheLow32BitsOfTheirSize) {
  MakeFile(In("five"), 5);
  // 4,294,967,299 bytes, of which the low 32 bits are 3.
  MakeFile(In("huge"), (qint64{1} << 32) + 3);  // sparse
  TDirectoryReader reader;
  reader.SetDirectory(Dir);
  const auto files = reader.Files();
  const auto sizeOf = [&](const char* name) {
    const auto it = std::find_if(files.begin(), files.end(),
                                 [&](const TDirFileEntry& f) { return f.Path == In(name); });
    // 999 marks a file that was not listed, which a default of 0 would hide in the "a.txt" check.
    return it == files.end() ? uint32_t{999} : it->Size;
  };
  EXPECT_EQ(sizeOf("five"), 5u);
  EXPECT_EQ(sizeOf("huge"), 3u);
  EXPECT_EQ(sizeOf("a.txt"), 0u);
}

TEST_F(DirReaderTest, TheSnapshotLastsUntilTheNextRefresh) {
  TDirectoryReader reader;
  reader.SetDirectory(Dir);
  const QStringList first = reader.FilesByExtension(".clt");
  ASSERT_TRUE(QFile::remove(In("b.clt")));
  EXPECT_EQ(reader.FilesByExtension(".clt"), first);
  reader.Refresh();
  EXPECT_EQ(reader.FilesByExtension(".clt"), QStringList{In("A.CLT")});
}

TEST(DirReader, AMissingOrUnsetDirectoryListsNothing) {
  TestSandbox sandbox;
  TDirectoryReader fresh;
  EXPECT_TRUE(fresh.Files().empty());
  // The path is still empty here, so opendir fails and the lists stay empty.
  fresh.Refresh();
  EXPECT_TRUE(fresh.Files().empty());

  TDirectoryReader reader;
  // A regular file exists but cannot be opened as a directory, unlike "missing", which does not
  // exist at all.
  MakeFile(sandbox.Path("plain"));
  for (const QString& dir : {sandbox.Path("missing"), sandbox.Path("plain")}) {
    reader.SetDirectory(dir);
    EXPECT_TRUE(reader.Files().empty());
    EXPECT_TRUE(reader.SubDirectories().empty());
  }
}

}  // namespace
