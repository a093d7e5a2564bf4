/*
 * Checks what the two factories promise about files and streams: which back-end a name selects,
 * which exceptions reach the caller, who may open a file that is in use, and who deletes a stream.
 * Several tests call a method directly on the returned reference; the writer then dies at the end
 * of that statement and so completes and closes its file before the next line opens it. The last
 * test starts this program again in a mount namespace of its own, to get a file system small
 * enough to fill.
 */
#include "docio/L_ReadWriteFactory.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "docio/ReadWriteBin.h"
#include "docio/ReadWriteText.h"
#include "docio/ReadWriteXML.h"
#include "platform/Exceptions.h"
#include "platform/MemoryStream.h"
#include "tests/common/TestSandbox.h"
#include "tests/common/Unshare.h"

using namespace tovrin;

namespace {

const QString kNoName;

enum class TKind { Bin, Text, XML };

// The caller names the three classes and the interface is deduced. Casts are needed rather than a
// comparison of exact types, because the factory's file readers are classes derived from
// TBinReader and TTextReader. An object of none of the three fails the expectation but still
// returns XML.
template <typename TBin, typename TText, typename TXML, typename TInterface>
TKind KindOf(TInterface& object) {
  if (dynamic_cast<TBin*>(&object)) return TKind::Bin;
  if (dynamic_cast<TText*>(&object)) return TKind::Text;
  EXPECT_NE(dynamic_cast<TXML*>(&object), nullptr);
  return TKind::XML;
}

// A memory stream that reports its destruction.
class ProbeStream : public TMemoryStream {
 public:
  explicit ProbeStream(bool& destroyed) : FDestroyed(destroyed) {}
  ~ProbeStream() override { FDestroyed = true; }

 private:
  bool& FDestroyed;
};

// Only the last extension counts, so "d.txt.bak" is binary. The writer and the reader each choose
// by the name alone, and the values come back only if both choose alike.
TEST(ReadWriteFactory, ChoosesTheBackEndByTheFileExtension) {
  struct Case {
    const char* name;
    TKind kind;
  };
  const Case cases[] = {
      {"a.txt", TKind::Text},      {"A.Txt", TKind::Text},      {"b.xml", TKind::XML},
      {"c.dat", TKind::Bin},       {"noextension", TKind::Bin}, {"d.txt.bak", TKind::Bin},
      {"e.txt/plain", TKind::Bin},  // a dot in the folder is no extension
  };
  TestSandbox sandbox;
  ASSERT_TRUE(QDir(sandbox.Root()).mkdir("e.txt"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = sandbox.Path(c.name);
    {
      // Must be gone before the reader opens the file: binary and text hold it exclusively, and
      // XML is not written until Flush or the writer's end.
      std::shared_ptr<IWriter> writer = TWriterFactory::CreateFromFile(file);
      // The extra parentheses keep the commas between the template arguments from splitting the
      // macro's arguments.
      EXPECT_EQ((KindOf<TBinWriter, TTextWriter, TXMLWriter>(*writer)), c.kind);
      writer->WriteFileHeader("Doc");
      writer->WriteInteger(12, "Count");
    }
    std::shared_ptr<IReader> reader = TReaderFactory::CreateFromFile(file);
    EXPECT_EQ((KindOf<TBinReader, TTextReader, TXMLReader>(*reader)), c.kind);
    QString header;
    int32_t count = 0;
    reader->ReadFileHeader(header);
    reader->ReadInteger(count, "Count");
    EXPECT_EQ(header, "Doc");
    EXPECT_EQ(count, 12);
  }
}

TEST(ReadWriteFactory, FileErrorsReachTheCallerUnchanged) {
  TestSandbox sandbox;
  for (const char* name : {"missing.dat", "missing.txt", "missing.xml"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(TReaderFactory::CreateFromFile(sandbox.Path(name)), EFOpenError);
  }
  // No XML name here: that writer touches its file only at Flush or at its end, so creating one in
  // a missing folder is not where it would raise.
  for (const char* name : {"no/such/dir/a.dat", "no/such/dir/a.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(TWriterFactory::CreateFromFile(sandbox.Path(name)), EFCreateError);
  }
}

TEST(ReadWriteFactory, FileReadersAdmitNoOtherOpener) {
  TestSandbox sandbox;
  for (const char* name : {"shared.dat", "shared.txt"}) {
    SCOPED_TRACE(name);
    const QString file = sandbox.Path(name);
    TWriterFactory::CreateFromFile(file)->WriteFileHeader("H");
    std::shared_ptr<IReader> first = TReaderFactory::CreateFromFile(file);
    EXPECT_THROW(TReaderFactory::CreateFromFile(file), EFOpenError);
    // The lock lasts as long as the reader, although the content was read at creation; dropping
    // the only reference releases it.
    first.reset();
    EXPECT_NO_THROW(TReaderFactory::CreateFromFile(file));
  }
}

// A second opener while a writer holds the file is refused and cuts nothing of what it wrote.
TEST(ReadWriteFactory, FileWritersAdmitNoOtherOpener) {
  TestSandbox sandbox;
  for (const char* name : {"held.dat", "held.txt"}) {
    SCOPED_TRACE(name);
    const QString file = sandbox.Path(name);
    {
      std::shared_ptr<IWriter> writer = TWriterFactory::CreateFromFile(file);
      writer->WriteFileHeader("kept");
      EXPECT_THROW(TReaderFactory::CreateFromFile(file), EFOpenError);
      EXPECT_THROW(TWriterFactory::CreateFromFile(file), EFCreateError);
      writer->WriteInteger(3, "After");
    }
    std::shared_ptr<IReader> reader = TReaderFactory::CreateFromFile(file);
    EXPECT_THROW(TWriterFactory::CreateFromFile(file), EFCreateError);
    QString header;
    int32_t after = 0;
    reader->ReadFileHeader(header);
    reader->ReadInteger(after, "After");
    EXPECT_EQ(header, "kept");
    EXPECT_EQ(after, 3);
  }
}

TEST(ReadWriteFactory, BinaryFileWriterEmptiesAnExistingFile) {
  TestSandbox sandbox;
  const QString file = sandbox.Path("doc.bin");
  TWriterFactory::CreateFromBinFile(file)->WriteString("a much longer first document", kNoName);
  TWriterFactory::CreateFromBinFile(file)->WriteInteger(1, kNoName);
  // An integer takes just its four bytes in a binary document, so a larger size would mean that
  // part of the longer first document was left behind.
  EXPECT_EQ(QFileInfo(file).size(), 4);
}

TEST(ReadWriteFactory, StreamOwnershipFollowsTheFlagAndTextAlwaysOwns) {
  bool destroyed = false;
  ProbeStream borrowed(destroyed);
  TWriterFactory::CreateFromBinStream(&borrowed, false)->WriteInteger(9, kNoName);
  // The writer left the position behind its four bytes, and a reader starts where the stream
  // stands.
  borrowed.SetPosition(0);
  {
    std::shared_ptr<IReader> reader = TReaderFactory::CreateFromStream(&borrowed, false);
    EXPECT_NE(dynamic_cast<TBinReader*>(reader.get()), nullptr);
    int32_t value = 0;
    reader->ReadInteger(value, kNoName);
    EXPECT_EQ(value, 9);
  }
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(borrowed.Size(), 4);

  bool ownedDestroyed = false;
  std::shared_ptr<IReader> reader =
      TReaderFactory::CreateFromBinStream(new ProbeStream(ownedDestroyed), true);
  std::shared_ptr<IReader> second = reader;
  reader.reset();
  EXPECT_FALSE(ownedDestroyed);  // a reference is still held
  second.reset();
  EXPECT_TRUE(ownedDestroyed);

  bool textWriterStreamDestroyed = false;
  TWriterFactory::CreateFromTextStream(std::make_unique<ProbeStream>(textWriterStreamDestroyed));
  EXPECT_TRUE(textWriterStreamDestroyed);
  bool textReaderStreamDestroyed = false;
  TReaderFactory::CreateFromTextStream(std::make_unique<ProbeStream>(textReaderStreamDestroyed));
  EXPECT_TRUE(textReaderStreamDestroyed);
}

constexpr const char* kFullFolderVariable = "TOVRIN_TEST_FULL_FOLDER";

// On a file system with room for 16 KiB, a document that does not fit raises by the writer's
// Flush at the latest, whether the file writer's buffer holds it whole (nothing reaches the file
// before Flush) or writes blocks back on the way; one that fits is complete after Flush.
TEST(ReadWriteFactory, AFullFileSystemRaisesByFlushAndAFittingDocumentIsComplete) {
  // The variable also tells the two runs apart: unset in the outer run, which prepares the
  // namespace, and set to the mounted folder in the inner one, which does the real work.
  const QString folder = qEnvironmentVariable(kFullFolderVariable);
  if (folder.isEmpty()) {
    TestSandbox sandbox;
    ASSERT_TRUE(QDir(sandbox.Root()).mkdir("full"));
    // A private mount namespace keeps the tmpfs out of sight of the rest of the system, and it
    // vanishes with the processes inside it.
    TUnshare ns{{"-m", "--propagation", "private"},
                QStringLiteral("mount -t tmpfs -o size=16k tovrin-full \"$%1\"")
                    .arg(QString::fromLatin1(kFullFolderVariable)),
                {}};
    ns.Added.insert(QString::fromLatin1(kFullFolderVariable), sandbox.Path("full"));
    const QStringList prefix = UnsharePrefix(ns);
    if (prefix.isEmpty()) GTEST_SKIP() << "no mount namespace with a small tmpfs here";
    const TUnsharedRun inside =
        RunUnshared(prefix, ns, QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=ReadWriteFactory."
                     "AFullFileSystemRaisesByFlushAndAFittingDocumentIsComplete"},
                    60000);
    // The exit code alone would not do: a run whose filter matches no test also ends with 0, so
    // the output must report one passed test.
    EXPECT_TRUE(inside.Finished && inside.ExitCode == 0 &&
                inside.Output.contains("[  PASSED  ] 1 test"))
        << inside.Output.toStdString();
    return;
  }
  struct Case {
    const char* name;
    int32_t strings;  // of 100 characters: 200 bytes in binary, about 230 in text
    bool fits;
  };
  // Against 16 KiB of room, 20 strings need some 4,000 bytes and fit. 200 need some 40,000: too
  // many for the disk but fewer than the 64 KiB buffer, so the error can come only at Flush. 2,000
  // need some 400,000 and overflow the buffer while writing. XML has no such case, as it writes
  // nothing before Flush.
  const Case cases[] = {
      {"fits.dat", 20, true},        {"fits.txt", 20, true},        {"fits.xml", 20, true},
      {"buffered.dat", 200, false},  {"buffered.txt", 200, false},  {"buffered.xml", 200, false},
      {"onTheWay.dat", 2000, false}, {"onTheWay.txt", 2000, false},
  };
  const QString value(100, u'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = folder + "/" + c.name;
    bool raised = false;
    try {
      // Lives inside the try block, so after an error it is destroyed during unwinding; its
      // destructor must then keep a second failure to itself.
      std::shared_ptr<IWriter> writer = TWriterFactory::CreateFromFile(file);
      writer->WriteInteger(c.strings, "Count");
      for (int32_t i = 0; i < c.strings; ++i) writer->WriteString(value, kNoName);
      writer->Flush();
    } catch (const Exception&) {
      raised = true;
    }
    EXPECT_EQ(raised, !c.fits);
    if (c.fits) {
      std::shared_ptr<IReader> reader = TReaderFactory::CreateFromFile(file);
      int32_t count = 0;
      reader->ReadInteger(count, "Count");
      ASSERT_EQ(count, c.strings);
      QString text;
      for (int32_t i = 0; i < count; ++i) reader->ReadString(text, kNoName);
      EXPECT_EQ(text, value);
      EXPECT_TRUE(reader->ReachedEndOfSection());
    }
    // Gives the room back; a leftover document could make the next one fail for want of space.
    QFile::remove(file);
  }
}

}  // namespace
