// One suite for the three back-ends: every document of the table is written through a writer of
// the factories and read back, with the same calls, through the matching reader.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "docio/L_ReadWriteFactory.h"
#include "docio/ReadWriteExceptions.h"
#include "platform/FormatSettings.h"
#include "platform/MemoryStream.h"
#include "tests/common/ForwardingStream.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

// Where a back-end keeps one document between its writer and its reader.
class TDocumentStore {
 public:
  // The tests own their store through a pointer to this base, so destroying the derived store and
  // the document it holds depends on a virtual destructor.
  virtual ~TDocumentStore() = default;
  // A writer on a fresh, empty document.
  virtual std::shared_ptr<IWriter> NewWriter() = 0;
  // A reader on what the last writer wrote; that writer must be gone.
  virtual std::shared_ptr<IReader> NewReader() = 0;
  // Whether section names come back from PeekSection.
  virtual bool StoresNames() const = 0;
};

// The stream stays a member and is only lent to the factories (OwnsStream is false), so the
// document survives the writer and is there for the reader.
class TBinStore : public TDocumentStore {
 public:
  std::shared_ptr<IWriter> NewWriter() override {
    FData.Clear();
    return TWriterFactory::CreateFromBinStream(&FData, false);
  }
  std::shared_ptr<IReader> NewReader() override {
    // The writer leaves the position at the end of the document; without the rewind the reader
    // would find nothing to read.
    FData.SetPosition(0);
    return TReaderFactory::CreateFromBinStream(&FData, false);
  }
  bool StoresNames() const override { return false; }

 private:
  TMemoryStream FData;
};

class TTextStore : public TDocumentStore {
 public:
  std::shared_ptr<IWriter> NewWriter() override {
    FData.Clear();
    // A text writer or reader always owns its stream and destroys it. It therefore gets a
    // forwarding stream of its own to destroy, while FData and the document in it stay with the
    // store.
    return TWriterFactory::CreateFromTextStream(std::make_unique<TForwardingStream>(FData));
  }
  std::shared_ptr<IReader> NewReader() override {
    FData.SetPosition(0);
    return TReaderFactory::CreateFromTextStream(std::make_unique<TForwardingStream>(FData));
  }
  bool StoresNames() const override { return true; }

 private:
  TMemoryStream FData;
};

// The factories offer XML only by file name, so this document lives in a sandbox file instead of a
// memory stream. The file is complete only once the writer has flushed or gone.
class TXMLStore : public TDocumentStore {
 public:
  std::shared_ptr<IWriter> NewWriter() override {
    return TWriterFactory::CreateFromXMLFile(FSandbox.Path("document.xml"));
  }
  std::shared_ptr<IReader> NewReader() override {
    return TReaderFactory::CreateFromXMLFile(FSandbox.Path("document.xml"));
  }
  bool StoresNames() const override { return true; }

 private:
  TestSandbox FSandbox;
};

struct TBackend {
  const char* name;
  // Makes a new store on each call, so no test can read a document that another one left behind.
  std::function<std::unique_ptr<TDocumentStore>()> make;
};

const TBackend kBackends[] = {
    {"Bin", [] { return std::make_unique<TBinStore>(); }},
    {"Text", [] { return std::make_unique<TTextStore>(); }},
    {"XML", [] { return std::make_unique<TXMLStore>(); }},
};

// One write call and the read call that mirrors it, checking what comes back.
struct TStep {
  std::function<void(IWriter&)> write;
  std::function<void(IReader&)> read;
};
using TSteps = std::vector<TStep>;

// Here and in the functions below the lambdas copy what they capture: the steps are kept in a
// static table long after the arguments given here are gone.
TStep Header(const QString& header) {
  return {[=](IWriter& w) { w.WriteFileHeader(header); },
          [=](IReader& r) {
            QString read;
            r.ReadFileHeader(read);
            EXPECT_TRUE(read == header) << "header " << header.toStdString();
          }};
}

TStep String(const QString& value, const QString& name) {
  return {[=](IWriter& w) { w.WriteString(value, name); },
          [=](IReader& r) {
            // Preset so that reading an empty string has to overwrite the variable; one that was
            // left alone would fail.
            QString read = "stale";
            r.ReadString(read, name);
            // The message gives the length only, since a value can be 100,000 code units long.
            EXPECT_TRUE(read == value) << "string of " << value.size() << " code units";
          }};
}

TStep Integer(int32_t value, const QString& name) {
  return {[=](IWriter& w) { w.WriteInteger(value, name); },
          [=](IReader& r) {
            int32_t read = 0;
            r.ReadInteger(read, name);
            EXPECT_EQ(read, value);
          }};
}

TStep Int64(int64_t value, const QString& name) {
  return {[=](IWriter& w) { w.WriteInt64(value, name); },
          [=](IReader& r) {
            int64_t read = 0;
            r.ReadInt64(read, name);
            EXPECT_EQ(read, value);
          }};
}

TStep Double(double value, const QString& name) {
  return {[=](IWriter& w) { w.WriteDouble(value, name); },
          [=](IReader& r) {
            // No document contains -1, so a zero that was never read cannot pass for one that was.
            double read = -1;
            r.ReadDouble(read, name);
            // Exact equality is meant: 0.1 must come back as the same double, not a near one. It
            // does not tell 0.0 from -0.0, which DoublesReadBackBitForBit does by comparing bits.
            EXPECT_EQ(read, value);
          }};
}

TStep Boolean(bool value, const QString& name) {
  return {[=](IWriter& w) { w.WriteBoolean(value, name); },
          [=](IReader& r) {
            // Starts as the opposite of the expected value, so a read that does nothing fails for
            // true and false alike.
            bool read = !value;
            r.ReadBoolean(read, name);
            EXPECT_EQ(read, value);
          }};
}

TStep List(const QStringList& value, const QString& name) {
  return {[=](IWriter& w) { w.WriteStringList(value, name); },
          [=](IReader& r) {
            // The old entry must be gone afterwards: reading replaces the list and does not append
            // to it.
            TStrings read{"stale"};
            r.ReadStringList(read, name);
            EXPECT_TRUE(read == value) << read.size() << " strings instead of " << value.size();
          }};
}

TStep Stream(const QByteArray& value, const QString& name) {
  return {
      [=](IWriter& w) {
        TMemoryStream content;
        content.Write(value.constData(), static_cast<int32_t>(value.size()));
        // The content is handed over with its position at the end, where Write left it, and still
        // all of it is expected back. The writer must therefore not start at the current position.
        w.WriteStream(content, name);
      },
      [=](IReader& r) {
        TMemoryStream read;
        r.ReadStream(read, name);
        // The caller gets the stream rewound and can read it at once.
        EXPECT_EQ(read.Position(), 0);
        EXPECT_TRUE(QByteArray(reinterpret_cast<const char*>(read.Memory()), read.Size()) == value)
            << read.Size() << " bytes instead of " << value.size();
      }};
}

TStep Blob(const QByteArray& value, const QString& name) {
  // ReadBlob does not report a size, it expects one: the caller has to know the length beforehand
  // and provide a buffer of that length.
  const auto size = static_cast<int32_t>(value.size());
  return {[=](IWriter& w) { w.WriteBlob(value.constData(), size, name); },
          [=](IReader& r) {
            QByteArray read(size, '\0');
            r.ReadBlob(read.data(), size, name);
            EXPECT_TRUE(read == value) << "blob of " << size << " bytes";
          }};
}

// Because the content is itself a list of steps, sections nest to any depth; each level writes and
// reads its own steps between its StartSection and EndSection.
TStep Section(const QString& head, const QString& name, const TSteps& content) {
  return {[=](IWriter& w) {
            w.StartSection(head, name);
            for (const TStep& step : content) step.write(w);
            w.EndSection();
          },
          [=](IReader& r) {
            QString read;
            r.StartSection(read, name);
            EXPECT_TRUE(read == head) << "section " << head.toStdString();
            // Checked before the first read, so the end must be reported at once for a section
            // without content and not yet for one with content. The same question after the last
            // step shows that nothing is left over.
            EXPECT_EQ(r.ReachedEndOfSection(), content.empty());
            for (const TStep& step : content) step.read(r);
            EXPECT_TRUE(r.ReachedEndOfSection());
            r.EndSection();
          }};
}

// The generator is seeded with a fixed number and its sequence is laid down by the C++ standard,
// so a failure repeats with the same bytes. The cast keeps the low eight bits of each number.
QByteArray RandomBytes(int count, uint32_t seed) {
  std::mt19937 random(seed);
  QByteArray bytes(count, Qt::Uninitialized);
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Includes zero, line breaks and the other control codes, which a text format cannot store as they
// are without losing or changing some.
QByteArray AllByteValues() {
  QByteArray bytes(256, Qt::Uninitialized);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
  return bytes;
}

// Five code units repeated 20,000 times give 100,000, with ASCII, Latin-1 and Chinese characters
// mixed so that no single-byte shortcut can carry the whole text.
QString LongText() {
  QString text;
  for (int i = 0; i < 20000; ++i) text += QString::fromUtf16(u"ab\u00E9\u4E2D ");
  return text;
}

QStringList ManyStrings() {
  QStringList list;
  for (int i = 0; i < 2000; ++i) list << QStringLiteral("entry %1").arg(i);
  return list;
}

struct TDocument {
  const char* name;
  TSteps steps;
};

// A local static, built at the first call and kept to the end of the program, so the pointers that
// AllDocuments takes into it stay valid. AutomaticNames mixes empty and given names on two levels,
// since the reader has to arrive at the same names as the writer, also after returning from a
// section. EmptyValues tells a list without entries from one with two blank entries. "Big" in
// EveryKind is beyond 32 bits.
const std::vector<TDocument>& Documents() {
  static const std::vector<TDocument> documents = {
      {"EveryKind",
       {Header("Report"), String("plain text", "Title"), String("a=b <c> & \"d\" 'e'", "Escapes"),
        Integer(-7, "Count"), Int64(-(int64_t{1} << 40), "Big"), Double(2.5, "Scale"),
        Boolean(true, "On"), Boolean(false, "Off"), List({"x", "y", "z"}, "Tags"),
        Stream(AllByteValues(), "Raw"), Blob(QByteArray::fromHex("0102FE"), "Key")}},
      {"ExtremeNumbers",
       {Integer(std::numeric_limits<int32_t>::min(), "IntMin"),
        Integer(std::numeric_limits<int32_t>::max(), "IntMax"),
        Int64(std::numeric_limits<int64_t>::min(), "Int64Min"),
        Int64(std::numeric_limits<int64_t>::max(), "Int64Max"), Double(0, "Zero"),
        Double(-0.125, "Negative"), Double(0.1, "Tenth"), Double(1e300, "Huge"),
        Double(-123456.789, "Mixed")}},
      {"NestedSections",
       {Section("Outer", "first",
                {Integer(1, "Before"),
                 Section("Middle", "m",
                         {Section("Inner", "i", {String("deep", "Leaf")}),
                          Section("Empty", "nothing", {})}),
                 String("after the nested ones", "After")}),
        Section("Second", "second", {Boolean(true, "Flag")}), Integer(2, "TopLevel")}},
      {"AutomaticNames",
       {String("a", ""), Integer(1, ""), Integer(5, "Named"),
        Section("Auto", "s", {Integer(2, ""), List({"p", "q"}, ""), Stream(QByteArray("xyz"), "")}),
        Integer(6, ""), Boolean(true, ""), Double(0.5, ""), Blob(QByteArray::fromHex("FF00"), "")}},
      {"EmptyValues",
       {Header(""), String("", "Empty"), List({}, "NoTags"), List({"", ""}, "BlankTags"),
        Stream(QByteArray(), "NoBytes"), Blob(QByteArray(), "NoBlob"), Section("Void", "", {}),
        String("", "")}},
      {"NonASCIIText",
       {Header(QString::fromUtf16(u"\u00DCberblick")),
        String(QString::fromUtf16(u"Gr\u00FC\u00DFe, \u4E2D\u6587, \U0001F600 \u2030"),
               QString::fromUtf16(u"Gr\u00F6\u00DFe")),
        List({QString::fromUtf16(u"\u00E9"), QString::fromUtf16(u"\u4E2D"),
              QString::fromUtf16(u"\U0001F600")},
             "Signs"),
        Section("Chapter", QString::fromUtf16(u"\u00DCberschrift \u4E2D"),
                {String(QString::fromUtf16(u"\u03A9\u2248\u00E7"), "Value")})}},
      {"LargeValues",
       {String(LongText(), "Long"), List(ManyStrings(), "Many"),
        Stream(RandomBytes(300000, 1), "BigStream"), Blob(RandomBytes(70000, 2), "BigBlob"),
        Integer(77, "AfterThem")}},
  };
  return documents;
}

// The parameters are pointers into the two tables, so the steps are not copied for each test.
class ReadWriteBackends
    : public ::testing::TestWithParam<std::tuple<const TBackend*, const TDocument*>> {};

TEST_P(ReadWriteBackends, DocumentReadsBackAsWritten) {
  const auto [backend, document] = GetParam();
  const std::unique_ptr<TDocumentStore> store = backend->make();
  {
    // The block ends the writer before the reader is asked for, as NewReader requires.
    const std::shared_ptr<IWriter> writer = store->NewWriter();
    for (const TStep& step : document->steps) step.write(*writer);
    writer->Flush();
  }
  const std::shared_ptr<IReader> reader = store->NewReader();
  // The reads repeat the order of the writes. The binary format stores no names by which a reader
  // could notice a step out of place.
  for (const TStep& step : document->steps) step.read(*reader);
  // At the top level the end of the document counts as the end of the section.
  EXPECT_TRUE(reader->ReachedEndOfSection());
}

std::vector<const TBackend*> AllBackends() {
  std::vector<const TBackend*> all;
  // Taken by reference, because the address of a copy would be that of a loop variable already
  // gone when the tests run.
  for (const TBackend& backend : kBackends) all.push_back(&backend);
  return all;
}

std::vector<const TDocument*> AllDocuments() {
  std::vector<const TDocument*> all;
  for (const TDocument& document : Documents()) all.push_back(&document);
  return all;
}

// Combine pairs each back-end with each document: 3 by 7 makes 21 tests.
INSTANTIATE_TEST_SUITE_P(, ReadWriteBackends,
                         ::testing::Combine(::testing::ValuesIn(AllBackends()),
                                            ::testing::ValuesIn(AllDocuments())),
                         [](const auto& info) {
                           // Gives names such as "Bin_EveryKind". GoogleTest accepts only letters,
                           // digits and underscores there and no duplicates, which binds the names
                           // in both tables.
                           return std::string(std::get<0>(info.param)->name) + "_" +
                                  std::get<1>(info.param)->name;
                         });

// Behaviour the three back-ends share beyond writing and reading back.
class ReadWriteBackendRules : public ::testing::TestWithParam<const TBackend*> {
 protected:
  // Writes `steps`, then returns a reader on the result.
  std::shared_ptr<IReader> WriteAndOpen(const TSteps& steps) {
    {
      // Not flushed on purpose of the check: the end of the block destroys the writer, and that
      // alone has to complete the document.
      const std::shared_ptr<IWriter> writer = FStore->NewWriter();
      for (const TStep& step : steps) step.write(*writer);
    }
    return FStore->NewReader();
  }

  // As a member of the fixture it outlives the reader in the test body, which for binary and text
  // still works on the memory stream inside the store.
  std::unique_ptr<TDocumentStore> FStore = GetParam()->make();
};

TEST_P(ReadWriteBackendRules, PeekDoesNotConsumeAndSkipPassesOverNestedContent) {
  const std::shared_ptr<IReader> reader =
      WriteAndOpen({Section("Wrapper", "w",
                            {Integer(1, "One"), Section("Nested", "n", {String("x", "X")}),
                             String("left unread", "Rest")}),
                    Integer(99, "After")});
  QString head, name;
  reader->PeekSection(head, name);
  EXPECT_EQ(head, "Wrapper");
  // The name is the one thing the formats differ in: binary gives back an empty one, while the
  // head is stored by all three.
  EXPECT_EQ(name, FStore->StoresNames() ? QString("w") : QString());
  reader->PeekSection(head, name);
  EXPECT_EQ(head, "Wrapper");

  QString entered;
  reader->StartSection(entered, "w");
  EXPECT_EQ(entered, "Wrapper");
  // Called inside the section with nothing read yet. It passes over the rest, the nested section
  // included, and also leaves the section, so no EndSection follows and the next element is the
  // integer behind it.
  reader->SkipSection();
  Integer(99, "After").read(*reader);
  EXPECT_TRUE(reader->ReachedEndOfSection());
}

// The document keeps the blob's own size, 4 here. Asking for 3 must raise, not hand over a part or
// write past the caller's buffer.
TEST_P(ReadWriteBackendRules, BlobOfAnotherSizeIsRefused) {
  const std::shared_ptr<IReader> reader =
      WriteAndOpen({Blob(QByteArray::fromHex("01020304"), "Key")});
  uint8_t smaller[3] = {};
  EXPECT_THROW(reader->ReadBlob(smaller, 3, "Key"), ERWBlobSizeMismatch);
}

std::vector<double> DoublesToKeep() {
  using limits = std::numeric_limits<double>;
  // The hard cases by name: 0.1 + 0.2 needs 17 significant digits to come back exactly, min() is
  // the smallest normal number and denorm_min() the smallest of all above zero.
  std::vector<double> values = {0.0,
                                -0.0,
                                0.1,
                                0.1 + 0.2,
                                1.0 / 3,
                                2.5,
                                limits::max(),
                                limits::lowest(),
                                limits::min(),
                                -limits::min(),
                                limits::denorm_min(),
                                -limits::denorm_min(),
                                limits::infinity(),
                                -limits::infinity(),
                                limits::quiet_NaN()};
  std::mt19937_64 random(0xD0C10);
  for (int i = 0; i < 3000; ++i) {
    uint64_t bits = random();
    // The mask clears the eleven exponent bits and keeps the sign and the 52 fraction bits. Every
    // tenth number gets it, 300 of the 3,000; random bits alone would hardly ever give a
    // subnormal.
    if (i % 10 == 0) bits &= 0x800FFFFFFFFFFFFFu;  // a subnormal
    values.push_back(std::bit_cast<double>(bits));
  }
  return values;
}

// Under a decimal comma as the regional separator, which must not reach the document.
TEST_P(ReadWriteBackendRules, DoublesReadBackBitForBit) {
  const QChar regional = DecimalSeparator();
  // Set before the writer is made and still in force while reading, so that neither direction may
  // consult it. A comma in the document would make it unreadable under other regional settings.
  SetDecimalSeparator(QLatin1Char(','));
  const std::vector<double> values = DoublesToKeep();
  {
    const std::shared_ptr<IWriter> writer = FStore->NewWriter();
    for (double value : values) writer->WriteDouble(value, QString());
    writer->Flush();
  }
  const std::shared_ptr<IReader> reader = FStore->NewReader();
  for (double value : values) {
    double read = 0;
    reader->ReadDouble(read, QString());
    // A NaN equals nothing, itself included, and only has to come back as some NaN. All other
    // values, the infinities among them, are compared by their bits, which also tells -0.0 from
    // 0.0.
    if (std::isnan(value))
      EXPECT_TRUE(std::isnan(read));
    else
      ASSERT_EQ(std::bit_cast<uint64_t>(read), std::bit_cast<uint64_t>(value)) << value;
  }
  EXPECT_TRUE(reader->ReachedEndOfSection());
  SetDecimalSeparator(regional);
}

// Each rule runs once for each back-end, with the back-end's name as the test's suffix.
INSTANTIATE_TEST_SUITE_P(, ReadWriteBackendRules, ::testing::ValuesIn(AllBackends()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
