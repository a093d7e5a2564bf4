/*
 * Runs one command of the command-line tool over a document and returns its exit code. RunDocTool
 * checks the arguments and calls one method of TCommand, which settles the form, reads the bytes,
 * gets a schema and walks the document with a sink that prints, discards or copies. Errors from
 * the schema, the reader and the writer are turned into TFailure, which carries the exit code and
 * message up to RunDocTool. The document's size must be taken before its bytes are moved on,
 * because Walk needs it in the end.
 */
#include "tools/doc/DocTool.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cstdio>
#include <memory>
#include <optional>

#include "docio/L_ReadWriteFactory.h"
#include "platform/FileStream.h"
#include "platform/MemoryStream.h"
#include "tools/doc/BinLayout.h"
#include "tools/doc/DocForm.h"
#include "tools/doc/DocSchema.h"
#include "tools/doc/DocSinks.h"
#include "tools/doc/DocWalk.h"
#include "tools/doc/NamedDocument.h"

namespace tovrin {

namespace {

// The default of --max-entries is spelled out here and must follow kDefaultMaxSchemaEntries.
const char* const kUsage =
    "Usage: tovrin-doc COMMAND FILE... [options]\n"
    "\n"
    "Commands:\n"
    "  dump FILE            print the document's sections and items\n"
    "  check FILE           read the document through; report the first error\n"
    "  convert IN OUT       write the document again in OUT's form\n"
    "  schema FILE          print the guessed schema of a text or XML document\n"
    "\n"
    "Options:\n"
    "  --schema S           the reads to make (needed for a binary document to be read)\n"
    "  --format bin|text|xml  the form of FILE or IN instead of its extension's\n"
    "  --to bin|text|xml    the form of OUT instead of its extension's\n"
    "  --max-entries N      refuse a schema, given or guessed, of more than N statements\n"
    "                       (1000000)\n"
    "  -h, --help           this text\n"
    "  --version            the program's version\n"
    "\n"
    "Exit codes: 0 done, 1 damaged or not matching, 2 usage, 3 file not opened or written.\n"
    "See tovrin-doc(1) for the schema grammar.\n";

// A failure that ends the command with an exit code and a message.
struct TFailure {
  // The struct does not derive from Exception, so the handlers for Exception below let a failure
  // already worded pass through unchanged.
  int ExitCode;
  QString Message;
};

class TCommand {
 public:
  TCommand(QTextStream& Out, const QCommandLineParser& Parser) : FOut(Out), FParser(Parser) {}

  void Dump(const QString& File);
  void Check(const QString& File);
  void Convert(const QString& In, const QString& Out);
  void Schema(const QString& File);

 private:
  TDocForm FormOf(const QString& File, const char* Option) const;
  QByteArray ReadBytes(const QString& File) const;
  // The given schema, or the guessed one of a text or XML document; Purpose names the command
  // for the message that a binary document needs a schema.
  // Bytes is taken by value: a caller that needs them no more moves them in, and the guess
  // parses them in place.
  TSchema SchemaFor(const QString& File, TDocForm Form, QByteArray Bytes,
                    const char* Purpose) const;
  // --max-entries, else kDefaultMaxSchemaEntries.
  size_t MaxEntries() const;
  // Size is the document's size in bytes; Bytes the document itself, which the XML reader does
  // not use (it reads the file).
  void Walk(const QString& File, TDocForm Form, QByteArray Bytes, qsizetype Size,
            const TSchema& Schema, TDocSink& Sink) const;

  // Both references belong to the caller and must outlive the command.
  QTextStream& FOut;
  const QCommandLineParser& FParser;
};

TDocForm TCommand::FormOf(const QString& File, const char* Option) const {
  const QString option = QLatin1String(Option);
  // Option is "format" for a document read and "to" for one written; without it the file's name
  // decides.
  if (!FParser.isSet(option)) return FormOfFile(File);
  const std::optional<TDocForm> form = FormFromName(FParser.value(option));
  if (!form)
    throw TFailure{kDocUsage, QStringLiteral("--%1 takes bin, text or xml, not \"%2\"")
                                  .arg(option, FParser.value(option))};
  return *form;
}

QByteArray TCommand::ReadBytes(const QString& File) const {
  QFile file(File);
  // A directory or a missing file is refused before the open is tried.
  if (!QFileInfo(File).isFile() || !file.open(QIODevice::ReadOnly))
    throw TFailure{kDocFile, QStringLiteral("%1: cannot be opened for reading").arg(File)};
  const QByteArray bytes = file.readAll();
  // readAll reports no failure itself: it returns what it got, so the error has to be asked for.
  if (file.error() != QFileDevice::NoError)
    throw TFailure{kDocFile,
                   QStringLiteral("%1: cannot be read: %2").arg(File, file.errorString())};
  return bytes;
}

size_t TCommand::MaxEntries() const {
  if (!FParser.isSet(QStringLiteral("max-entries"))) return kDefaultMaxSchemaEntries;
  bool ok = false;
  const qulonglong limit = FParser.value(QStringLiteral("max-entries")).toULongLong(&ok);
  // Zero parses well and needs its own test; text and negative numbers leave ok false.
  if (!ok || limit == 0)
    throw TFailure{kDocUsage, QStringLiteral("--max-entries takes a positive number, not \"%1\"")
                                  .arg(FParser.value(QStringLiteral("max-entries")))};
  return size_t(limit);
}

// The bytes for SchemaFor: an XML document is read again from its file by its reader, so its
// bytes go to the guess, which parses them in place, instead of a copy.
QByteArray BytesForSchema(TDocForm Form, QByteArray& Bytes) {
  // For XML the caller's array is left moved-from, so its size must be read earlier. For the other
  // forms the copy shares the data, and the caller can still pass it to Walk.
  return Form == TDocForm::XML ? std::move(Bytes) : Bytes;
}

TSchema TCommand::SchemaFor(const QString& File, TDocForm Form, QByteArray Bytes,
                            const char* Purpose) const {
  // Read first, so a bad limit is reported even when the schema turns out to be missing.
  const size_t maxEntries = MaxEntries();
  // A given schema wins over guessing, and Bytes then goes unused.
  if (FParser.isSet(QStringLiteral("schema"))) {
    const QString schemaFile = FParser.value(QStringLiteral("schema"));
    // The bytes go as soon as they are text.
    const QString text = QString::fromUtf8(ReadBytes(schemaFile));
    try {
      return ParseSchema(text, maxEntries);
    } catch (const ESchemaError& e) {
      // A malformed schema counts as wrong usage, exit code 2, and is reported under the schema's
      // file name, not the document's.
      throw TFailure{kDocUsage, schemaFile + QStringLiteral(": ") + e.Message()};
    }
  }
  if (Form == TDocForm::Bin)
    throw TFailure{kDocUsage,
                   QStringLiteral("%1: a binary document stores no names or kinds; %2 it with "
                                  "--schema")
                       .arg(File, QLatin1String(Purpose))};
  try {
    // The limit goes to the parsers too, so a guessed schema is bounded as a given one is.
    return GuessSchema(Form == TDocForm::Text ? ParseTextDocument(Bytes, maxEntries)
                                              : ParseXMLDocument(std::move(Bytes), maxEntries));
  } catch (const EDocumentShape& e) {
    throw TFailure{kDocDamaged, File + QStringLiteral(": ") + e.Message()};
  }
}

void TCommand::Walk(const QString& File, TDocForm Form, QByteArray Bytes, qsizetype Size,
                    const TSchema& Schema, TDocSink& Sink) const {
  try {
    // The reader works on the bytes already read: the file is read once, and the binary reader's
    // offsets are those of a plain memory stream.
    std::shared_ptr<IReader> reader;
    // Owns the stream in the binary case, where reader and walker get a plain pointer to it, so it
    // is declared outside the branch. For text the reader takes the stream over, and for XML there
    // is none; bin stays null in both.
    std::unique_ptr<TMemoryStream> bin;
    if (Form == TDocForm::XML) {
      reader = TReaderFactory::CreateFromXMLFile(File);
    } else {
      auto stream = std::make_unique<TMemoryStream>();
      stream->WriteBuffer(Bytes.constData(), int32_t(Bytes.size()));
      Bytes = QByteArray();  // the stream holds them now
      // Writing left the position at the end; the reader has to start at the first byte.
      stream->SetPosition(0);
      if (Form == TDocForm::Text) {
        reader = TReaderFactory::CreateFromTextStream(std::move(stream));
      } else {
        bin = std::move(stream);
        reader = TReaderFactory::CreateFromBinStream(bin.get(), false);
      }
    }
    // Size is passed on its own because Bytes has been emptied by now, or was moved away before
    // the call.
    TDocWalker walker(*reader, Form, bin.get(), Size);
    walker.Walk(Schema, Sink);
  } catch (const EDocumentError& e) {
    throw TFailure{kDocDamaged, File + QStringLiteral(": ") + e.Message()};
  } catch (const EFOpenError& e) {
    // The XML reader opens the file itself, so this can still fail after ReadBytes succeeded.
    // Placed before the general handler to give exit code 3 instead of 1.
    throw TFailure{kDocFile, File + QStringLiteral(": ") + e.Message()};
  } catch (const Exception& e) {
    // The XML reader refuses a document it cannot parse when it is created.
    throw TFailure{kDocDamaged, File + QStringLiteral(": ") + e.Message()};
  }
}

void TCommand::Dump(const QString& File) {
  const TDocForm form = FormOf(File, "format");
  QByteArray bytes = ReadBytes(File);
  // Taken before BytesForSchema, which may move the bytes away.
  const qsizetype size = bytes.size();
  // Handled before SchemaFor, which would refuse a binary document without a schema. The output is
  // then a guessed layout, not values.
  if (form == TDocForm::Bin && !FParser.isSet(QStringLiteral("schema"))) {
    FOut << "# binary document of " << bytes.size()
         << " bytes: no names or kinds are stored, so the sections below are guessed from their "
            "shape and items are shown as bytes; give --schema for names and values\n";
    PrintBinaryLayout(bytes, GuessBinaryLayout(bytes), FOut);
    return;
  }
  const TSchema schema = SchemaFor(File, form, BytesForSchema(form, bytes), "dump");
  TDumpSink sink(FOut);
  Walk(File, form, std::move(bytes), size, schema, sink);
}

void TCommand::Check(const QString& File) {
  const TDocForm form = FormOf(File, "format");
  QByteArray bytes = ReadBytes(File);
  const qsizetype size = bytes.size();
  const TSchema schema = SchemaFor(File, form, BytesForSchema(form, bytes), "check");
  // The check is the walk itself: a document that does not match throws on the way, so the sink
  // has nothing to do.
  struct TNullSink : TDocSink {
    void StartSection(const TSchemaEntry&, const QString&) override {}
    void EndSection() override {}
    void Item(const TSchemaEntry&, const QString&, const TDocValue&) override {}
  } sink;
  Walk(File, form, std::move(bytes), size, schema, sink);
  // Reached only when Walk returned without a failure.
  FOut << File << ": ok\n";
}

void TCommand::Schema(const QString& File) {
  const TDocForm form = FormOf(File, "format");
  // Refused here because the message in SchemaFor points to --schema, which this command does not
  // take.
  if (form == TDocForm::Bin)
    throw TFailure{kDocUsage, QStringLiteral("%1: a binary document stores no names or kinds; "
                                             "write its schema by hand")
                                  .arg(File)};
  if (FParser.isSet(QStringLiteral("schema")))
    throw TFailure{kDocUsage, QStringLiteral("schema takes no --schema")};
  FormatSchema(SchemaFor(File, form, ReadBytes(File), "schema"), FOut);
}

void TCommand::Convert(const QString& In, const QString& Out) {
  const TDocForm from = FormOf(In, "format");
  // Both forms are settled before the input is read, so a wrong --to costs no work and touches no
  // file.
  const TDocForm to = FormOf(Out, "to");
  QByteArray bytes = ReadBytes(In);
  const qsizetype size = bytes.size();
  const TSchema schema = SchemaFor(In, from, BytesForSchema(from, bytes), "convert");

  // The document goes to a fresh file beside OUT that replaces OUT only when it is complete: a
  // failed conversion leaves OUT as it was.
  const QFileInfo outInfo(Out);
  // The same directory keeps both names on one file system, which rename needs. For b.xml the name
  // is .b.xml. and six characters that QTemporaryFile puts in place of the X's.
  QTemporaryFile temporary(outInfo.absolutePath() + QStringLiteral("/.") + outInfo.fileName() +
                           QStringLiteral(".XXXXXX"));
  if (!temporary.open())
    throw TFailure{kDocFile,
                   QStringLiteral("%1: cannot be written: %2").arg(Out, temporary.errorString())};
  const QString temporaryName = temporary.fileName();
  // Closed so that the writer can open the file by name. The object still removes it when a
  // failure leaves this method.
  temporary.close();
  try {
    // Declared inside the try block, so this reference to the writer is gone before the file is
    // renamed.
    std::shared_ptr<IWriter> writer;
    switch (to) {
      case TDocForm::Bin:
        writer = TWriterFactory::CreateFromBinFile(temporaryName);
        break;
      case TDocForm::Text:
        writer = TWriterFactory::CreateFromTextFile(temporaryName);
        break;
      case TDocForm::XML:
        writer = TWriterFactory::CreateFromXMLFile(temporaryName);
        break;
    }
    TCopySink sink(*writer, to);
    Walk(In, from, std::move(bytes), size, schema, sink);
    // Flushed inside the try block, so an error in the last buffered output is caught before OUT
    // is replaced.
    writer->Flush();
  } catch (const EStreamError& e) {
    // A failure of the output file gives exit code 3; content that the form cannot hold gives 1 in
    // the last handler.
    throw TFailure{kDocFile, QStringLiteral("%1: cannot be written: %2").arg(Out, e.Message())};
  } catch (const EDocumentError&) {
    throw;
  } catch (const Exception& e) {
    // What the output form cannot hold, such as a name that is no XML name.
    throw TFailure{
        kDocDamaged,
        QStringLiteral("%1: cannot be written as %2: %3").arg(Out, FormName(to), e.Message())};
  }
  // QTemporaryFile creates its file for the owner alone. This sets 0644: the owner reads and
  // writes, group and others read.
  QFile::setPermissions(temporaryName,
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  // std::rename replaces an existing file on POSIX systems, whereas QFile::rename refuses when the
  // target exists.
  if (std::rename(QFile::encodeName(temporaryName).constData(),
                  QFile::encodeName(Out).constData()) != 0)
    throw TFailure{kDocFile, QStringLiteral("%1: cannot be replaced").arg(Out)};
  // Switched off only after the rename; until then a failure deletes the unfinished file.
  temporary.setAutoRemove(false);
}

}  // namespace

int RunDocTool(const QStringList& Arguments, QTextStream& Out, QTextStream& Err) {
  QCommandLineParser parser;
  // With this mode -schema means --schema; by default it would be read as a row of one-letter
  // options.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addOptions({
      {QStringLiteral("schema"), QString(), QStringLiteral("S")},
      {QStringLiteral("format"), QString(), QStringLiteral("FORM")},
      {QStringLiteral("to"), QString(), QStringLiteral("FORM")},
      {QStringLiteral("max-entries"), QString(), QStringLiteral("N")},
      {{QStringLiteral("h"), QStringLiteral("help")}, QString()},
      {QStringLiteral("version"), QString()},
  });
  // Returns the exit code, so a caller can report and leave in one statement.
  auto usageError = [&Err](const QString& message) {
    Err << "tovrin-doc: " << message << "\nTry 'tovrin-doc --help'.\n";
    return kDocUsage;
  };
  // parse, unlike process, returns on an error instead of ending the program, which leaves the
  // message and exit code to this function.
  if (!parser.parse(Arguments)) return usageError(parser.errorText());
  // Help and version come before the command is looked at, so they work without one.
  if (parser.isSet(QStringLiteral("help"))) {
    Out << kUsage;
    return kDocOk;
  }
  if (parser.isSet(QStringLiteral("version"))) {
    Out << "tovrin-doc " << TOVRIN_VERSION << '\n';
    return kDocOk;
  }
  const QStringList args = parser.positionalArguments();
  if (args.isEmpty()) return usageError(QStringLiteral("no command given"));
  const QString& command = args.front();
  const qsizetype files = command == QLatin1String("convert") ? 2 : 1;
  const bool known = command == QLatin1String("dump") || command == QLatin1String("check") ||
                     command == QLatin1String("convert") || command == QLatin1String("schema");
  if (!known) return usageError(QStringLiteral("unknown command \"%1\"").arg(command));
  // The command itself is among the arguments: "convert A B" has three, the others two. This makes
  // the indexing of args below valid.
  if (args.size() != files + 1)
    return usageError(
        QStringLiteral("%1 takes %2")
            .arg(command, files == 2 ? QStringLiteral("IN and OUT") : QStringLiteral("one FILE")));
  if (parser.isSet(QStringLiteral("to")) && command != QLatin1String("convert"))
    return usageError(QStringLiteral("--to belongs to convert"));
  TCommand run(Out, parser);
  try {
    if (command == QLatin1String("dump"))
      run.Dump(args[1]);
    else if (command == QLatin1String("check"))
      run.Check(args[1]);
    else if (command == QLatin1String("schema"))
      run.Schema(args[1]);
    else
      run.Convert(args[1], args[2]);
  } catch (const TFailure& failure) {
    // Flushed first, so that what a dump printed before it failed comes ahead of the message.
    Out.flush();
    Err << "tovrin-doc: " << failure.Message << '\n';
    return failure.ExitCode;
  }
  return kDocOk;
}

}  // namespace tovrin
