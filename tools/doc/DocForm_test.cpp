#include "tools/doc/DocForm.h"

#include <gtest/gtest.h>

#include <QDir>

#include "tests/common/SampleDocument.h"
#include "tests/common/TestSandbox.h"
#include "tools/doc/DocToolTestUtil.h"

using namespace tovrin;

namespace {

// Names the back-end explicitly instead of going by the extension, so a wrong answer from
// FormOfFile meets a reader of the wrong form.
std::shared_ptr<IReader> ReaderOfForm(TDocForm Form, const QString& Path) {
  switch (Form) {
    case TDocForm::Text:
      return TReaderFactory::CreateFromTextFile(Path);
    case TDocForm::XML:
      return TReaderFactory::CreateFromXMLFile(Path);
    case TDocForm::Bin:
      break;
  }
  return TReaderFactory::CreateFromBinFile(Path);
}

// The tool's choice must be the factories' choice: what CreateFromFile wrote reads back with
// the back-end the tool picks for the same name.
TEST(DocForm, ExtensionChoiceAgreesWithTheFactories) {
  TestSandbox sandbox;
  // Besides mixed case, the names check that only the last extension counts and that a dot in a
  // directory name does not.
  const struct {
    const char* File;
    TDocForm Expected;
  } cases[] = {
      {"a.txt", TDocForm::Text}, {"A.Txt", TDocForm::Text}, {"b.xml", TDocForm::XML},
      {"e.XmL", TDocForm::XML},  {"c.dat", TDocForm::Bin},  {"noext", TDocForm::Bin},
      {"d.txt.bak", TDocForm::Bin}, {"dir.xml/plain", TDocForm::Bin},
  };
  // The last case writes into this directory, so it must exist first.
  ASSERT_TRUE(QDir(sandbox.Root()).mkpath(QStringLiteral("dir.xml")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    const QString path = sandbox.Path(QLatin1String(c.File));
    EXPECT_EQ(FormOfFile(path), c.Expected);
    WriteDocument(path, false, [](IWriter& w, bool) { WriteSampleDocument(w); });
    std::shared_ptr<IReader> reader = ReaderOfForm(FormOfFile(path), path);
    QString header;
    reader->ReadFileHeader(header);
    QString head;
    reader->StartSection(head, QStringLiteral("Settings"));
    EXPECT_EQ(header, QStringLiteral("SAMPLE"));
    EXPECT_EQ(head, QStringLiteral("OPTS"));
  }
}

TEST(DocForm, NamesOfTheForms) {
  for (TDocForm form : {TDocForm::Bin, TDocForm::Text, TDocForm::XML})
    EXPECT_EQ(FormFromName(FormName(form)), form);
  // Names are case-sensitive, and an extension such as "txt" is not a name.
  EXPECT_EQ(FormFromName(QStringLiteral("BIN")), std::nullopt);
  EXPECT_EQ(FormFromName(QStringLiteral("txt")), std::nullopt);
}

}  // namespace
