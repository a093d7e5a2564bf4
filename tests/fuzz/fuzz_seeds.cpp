// Writes the seed corpus of every fuzz target into <folder>/<target>/, built with the project's
// own writers from the system's worked examples:
//   fuzz_seeds tests/fuzz/corpus

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include "cluster/ClientInfo.h"
#include "docio/L_ReadWriteFactory.h"
#include "encoding/L_BinStreamer.h"
#include "history/SampleCodec.h"
#include "net/Protocol.h"
#include "net/ServerUDPMessage.h"
#include "net/SignedDatagram.h"
#include "platform/MemoryStream.h"
#include "serve/Tokens.h"
#include "support/L_INI.h"
#include "tests/common/SampleDocument.h"
#include "tests/fuzz/BinStreamerOps.h"
#include "tests/fuzz/BufferedStreamOps.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzSandbox.h"
#include "tests/fuzz/IniOps.h"
#include "tests/fuzz/ReaderProgram.h"

using namespace tovrin;

namespace {

// Set once by main before the seed functions run. While it is empty, Save would build its paths
// from the root of the file system.
QString Root;

// Writes one seed to Root/target/name. A second run replaces the file of the same name and leaves
// other files in the folder alone, so a renamed seed stays behind under its old name.
void Save(const char* target, const char* name, const QByteArray& bytes) {
  const QString dir = Root + QLatin1Char('/') + QLatin1String(target);
  // The result is not looked at here: a folder that could not be made shows up as the failed open
  // below.
  QDir().mkpath(dir);
  QFile file(dir + QLatin1Char('/') + QLatin1String(name));
  // A short write counts as a failure too, so a truncated seed does not go unnoticed.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write " + file.fileName().toStdString());
}

// Copies the whole stream from its first byte, wherever its position is. The copy owns its bytes
// and may outlive the stream.
QByteArray Bytes(TMemoryStream& stream) {
  return QByteArray(reinterpret_cast<const char*>(stream.Memory()),
                    static_cast<qsizetype>(stream.Size()));
}

QByteArray Written(const std::function<void(TBinaryStreamer&)>& write) {
  TMemoryStream stream;
  TBinaryStreamer streamer(&stream);
  write(streamer);
  return Bytes(stream);
}

// Shared by the client info seed and by the plain and signed answers. Address, port and name equal
// the sender fields that Datagram writes, so an answer describes its own sender. The OS version
// holds characters outside Latin-1, which a one-byte string form cannot carry.
TClientInfo ExampleClient() {
  TClientInfo info;
  info.SetIPAddress(QStringLiteral("10.0.0.5"));
  info.SetIPPort(20000);
  info.SetName(QStringLiteral("NODE7:calc"));
  info.SetExeLocation(QStringLiteral("C:\\Cluster\\Client.exe"));
  info.SetCurrentJob(QStringLiteral("job-42"));
  info.SetCurrentJobPos(3);
  info.SetJobQueueLength(2);
  info.SetNrJobsDone(17);
  info.SetAverageJobDuration(95);
  info.SetCPUSpeed(2394);
  info.SetNrCores(8);
  info.SetOSVersion(QStringLiteral("Windows 10 专业版"));
  return info;
}

QByteArray ClientInfoBytes() {
  TMemoryStream stream;
  ExampleClient().WriteToStream(stream);
  return Bytes(stream);
}

// A datagram field by field in the layout of net/ServerUDPMessage.h, so that the message number
// is the example's (a TUDPMessage takes its number from the process-wide counter).
QByteArray Datagram(int32_t type, int32_t id, const QString& param, int32_t replyID,
                    const QByteArray& contents) {
  // The length of the contents is the last field of the header, and the contents follow as raw
  // bytes outside the streamer, so nothing is put between the two. Empty contents give a length of
  // 0 and end the datagram there.
  return Written([&](TBinaryStreamer& s) {
           s.WriteHeader(protocol::kHeaderID, protocol::kLayoutVersion);
           s.SetStreamString(QStringLiteral("10.0.0.5"));
           s.SetStreamInteger(20000);
           s.SetStreamString(QStringLiteral("NODE7:calc"));
           s.SetStreamInteger(type);
           s.SetStreamInteger(id);
           s.SetStreamString(param);
           s.SetStreamInteger(replyID);
           s.SetStreamInteger(static_cast<int32_t>(contents.size()));
         }) +
         contents;
}

// The three messages differ in type and in how they refer to each other: the info message carries
// reply number 17, the number of the request before it, while the request and the command carry
// -1.
void UDPMessageSeeds() {
  Save("UDPMessage", "request", Datagram(umtRequest, 17, protocol::kClientInfo, -1, {}));
  Save("UDPMessage", "info", Datagram(umtInfo, 18, protocol::kClientInfo, 17, ClientInfoBytes()));
  TMemoryStream parameter;
  protocol::WriteCommandParam(parameter, QStringLiteral("/quiet"));
  Save("UDPMessage", "command", Datagram(umtCommand, 19, protocol::kRestart, -1, Bytes(parameter)));
}

// A command and an answer signed as the console and a client sign them, for 127.0.0.1:21000 at
// the time the target's clock shows.
void SignedDatagramSeeds() {
  // A fixed seed yields the same key on every run.
  std::array<uint8_t, 32> seed{};
  seed.fill(7);
  const auto key = TSecretKey::FromSeed(seed);
  // The datagram comes in by value, so signing changes this copy and the caller's bytes stay as
  // they were. Header and contents are one array by now, which is why the length of the contents
  // is passed along separately.
  const auto sign = [&key](QByteArray datagram, int32_t contentsSize, TSignDomain domain) {
    SignDatagram(datagram, contentsSize, domain, *key, QStringLiteral("127.0.0.1"), 21000,
                 1798000000000);
    return datagram;
  };
  TMemoryStream stream;
  protocol::WriteCommandParam(stream, QStringLiteral("/quiet"));
  const QByteArray parameter = Bytes(stream);
  // The length handed to sign must be that of the same contents Datagram was given, here the
  // parameter's and below the info's.
  Save("SignedDatagram", "command",
       sign(Datagram(umtCommand, 19, protocol::kRestart, -1, parameter),
            static_cast<int32_t>(parameter.size()), TSignDomain::Command));
  const QByteArray info = ClientInfoBytes();
  Save("SignedDatagram", "answer",
       sign(Datagram(umtInfo, 18, protocol::kClientInfo, 17, info),
            static_cast<int32_t>(info.size()), TSignDomain::Answer));
}

// A known-clients file as the console writes it, with an operator's comment.
void KnownClientsSeeds() {
  // Both lines pin the same key to different endpoints, so the seed also covers one key appearing
  // twice.
  TPublicKey key;
  key.Bytes.fill(3);
  Save("KnownClients", "pins",
       ("# pinned by the console\n192.0.2.1:21000 " + key.ToText() + "\n10.0.0.9:21001 " +
        key.ToText() + "\n")
           .toUtf8());
}

void ClientSeeds() {
  Save("ClientInfo", "example", ClientInfoBytes());
  // Written field by field rather than through a client file object, so the values are fixed here:
  // two strings, then two integers.
  Save("ClientFile", "example", Written([](TBinaryStreamer& s) {
         s.WriteHeader(QStringLiteral("Brennik"), 2);
         s.SetStreamString(QStringLiteral("calc"));
         s.SetStreamString(QStringLiteral("10.0.0.5"));
         s.SetStreamInteger(20000);
         s.SetStreamInteger(1);
       }));
}

// Every kind of field once, in one string form, and the program that reads them back.
void BinStreamerSeed(const char* name, bool ansi) {
  // The order of these fields is a contract with the list of operations below: each reading
  // operation takes the next field, so a field added here needs its operation at the same place
  // there.
  const QByteArray fields = Written([ansi](TBinaryStreamer& s) {
    // Comes before the header so that the header's name is written in the chosen form as well.
    s.SetANSI(ansi);
    s.WriteHeader(QStringLiteral("QX_UDP"), 2);
    s.SetStreamString(QStringLiteral("AB"));
    s.SetStreamInteger(-1);
    s.SetStreamInt64(1234567890123LL);
    s.SetStreamSingle(0.5f);
    s.SetStreamDouble(2394.5);
    s.SetStreamDateTime(46000.25);
    s.SetStreamBoolean(true);
    s.WriteStrings({QStringLiteral("x"), QStringLiteral("y")});
    TMemoryStream blob;
    blob.WriteBuffer("blob", 4);
    s.WriteBlob(blob);
    s.WriteEndMarker();
  });
  TFuzzInputWriter program;
  auto op = [&program](TStreamerOp o) { program.Byte(static_cast<uint8_t>(o)); };
  // Tells the reading side which string form the fields have. It must agree with SetANSI above, or
  // the strings would be read in the wrong form.
  program.Byte(ansi ? 1 : 0);
  // Paired with RestorePos at the end of the program: the position is remembered before the header
  // and taken up again after the last field.
  op(TStreamerOp::StorePos);
  op(TStreamerOp::Header);
  program.Name(QStringLiteral("QX_UDP"));
  // From String to EndMarker this follows the writing order above. ErrorMessage and RestorePos
  // have no field of their own.
  for (TStreamerOp o : {TStreamerOp::String, TStreamerOp::Integer, TStreamerOp::Int64,
                        TStreamerOp::Single, TStreamerOp::Double, TStreamerOp::DateTime,
                        TStreamerOp::Boolean, TStreamerOp::Strings, TStreamerOp::Blob,
                        TStreamerOp::EndMarker, TStreamerOp::ErrorMessage, TStreamerOp::RestorePos})
    op(o);
  Save("BinStreamer", name, program.Compose(fields));
}

// Each program is a run of operation bytes, each followed by its arguments. Lengths and offsets
// take three bytes, which is enough for values beyond 65535.
void BufferedStreamSeeds() {
  auto op = [](TFuzzInputWriter& p, TBufferedOp o) { p.Byte(static_cast<uint8_t>(o)); };
  // One full block, one byte into the next, then reads back across the block end.
  TFuzzInputWriter blocks;
  op(blocks, TBufferedOp::Write);
  // 65537 bytes are one block of 65536 and one byte more. The second write adds another, so the
  // stream ends at 65538.
  blocks.Number(65537, 3);
  blocks.Byte(0);
  op(blocks, TBufferedOp::Write);
  blocks.Number(1, 3);
  blocks.Byte(7);
  op(blocks, TBufferedOp::Seek);
  blocks.Byte(0);
  // From 65530 just 8 bytes are left: 6 in the first block and 2 in the second. The read of 100
  // therefore crosses the block end and then meets the end of the stream.
  blocks.Number(65530, 3);
  op(blocks, TBufferedOp::Read);
  blocks.Number(100, 3);
  op(blocks, TBufferedOp::Flush);
  Save("BufferedStream", "blocks", blocks.Compose({}));

  // Overwrite inside an existing stream, seek past both ends, shrink below the position.
  TFuzzInputWriter edit;
  // The stream starts with the 100 bytes given to Compose, so this write replaces bytes 40 to 49
  // without making it longer.
  op(edit, TBufferedOp::Seek);
  edit.Byte(0);
  edit.Number(40, 3);
  op(edit, TBufferedOp::Write);
  edit.Number(10, 3);
  edit.Byte(0xA0);
  op(edit, TBufferedOp::Seek);
  edit.Byte(0);
  edit.Number(0xFFFFFB, 3);  // -5
  op(edit, TBufferedOp::Position);
  op(edit, TBufferedOp::Seek);
  // Ten bytes beyond the end of 100 is position 110, which the later SetSize to 30 leaves far
  // outside the stream.
  edit.Byte(2);
  edit.Number(10, 3);
  op(edit, TBufferedOp::Size);
  op(edit, TBufferedOp::SetSize);
  edit.Number(30, 3);
  op(edit, TBufferedOp::Position);
  op(edit, TBufferedOp::Reopen);
  // Asks for 1000 bytes of a stream that was cut to 30, so the request cannot be met in full.
  op(edit, TBufferedOp::Read);
  edit.Number(1000, 3);
  Save("BufferedStream", "edit", edit.Compose(QByteArray(100, 'x')));
}

// The program that reads back the example documents: the same calls, the same names.
QByteArray ExampleReadProgram(const QByteArray& document, bool sampleExample) {
  TFuzzInputWriter p;
  // A null name and an empty one differ: without a name just the operation byte is written, while
  // "" still adds an empty name. An operation that takes a name must get one, or the bytes after
  // it would be taken for something else.
  auto op = [&p](TReaderOp o, const char* name = nullptr) {
    p.Byte(static_cast<uint8_t>(o));
    if (name) p.Name(QLatin1String(name));
  };
  op(TReaderOp::ReadFileHeader);
  if (sampleExample) {
    op(TReaderOp::PeekSection);
    op(TReaderOp::StartSection, "Settings");
    op(TReaderOp::ReadString, "Colour");
    op(TReaderOp::ReadInteger, "");
    op(TReaderOp::ReadStringList, "Tags");
    op(TReaderOp::ReadBoolean, "");
    op(TReaderOp::ReachedEndOfSection);
    op(TReaderOp::EndSection);
    // Read after EndSection, so it stands at the top level, and the question that follows is asked
    // outside the section.
    op(TReaderOp::ReadDouble, "Scale");
    op(TReaderOp::ReachedEndOfSection);
  } else {
    // Matches the small document that DocumentSeeds writes for the binary reader: one section
    // holding an integer, a boolean and a string, all without names.
    op(TReaderOp::PeekSection);
    op(TReaderOp::StartSection, "");
    op(TReaderOp::ReadInteger, "");
    op(TReaderOp::ReadBoolean, "");
    op(TReaderOp::ReadString, "");
    op(TReaderOp::ReachedEndOfSection);
    op(TReaderOp::EndSection);
  }
  return p.Compose(document);
}

// A section with a stream, a blob and a nested section, read back (with the ANSI-safe entry
// where the back-end has one) and skipped in part.
QByteArray WriteNested(IWriter& w, bool ansiSafeEntry) {
  // Writes the document to the writer's target but returns only the program that reads it. The
  // caller fetches the document itself and puts it behind the program. The calls in both halves
  // must stay in step.
  w.WriteFileHeader(QStringLiteral("NEST"));
  w.StartSection(QStringLiteral("OUTER"), QStringLiteral("Outer"));
  // Lies below the smallest 32-bit integer, -2147483648, so a reader that narrows it would lose
  // the value.
  w.WriteInt64(-9000000000LL, QStringLiteral("Big"));
  TMemoryStream stream;
  stream.WriteBuffer("stream", 6);
  w.WriteStream(stream, QStringLiteral("Data"));
  w.WriteBlob("blob", 4, QStringLiteral("Raw"));
  w.StartSection(QStringLiteral("INNER"), QStringLiteral("Inner"));
  w.WriteString(QStringLiteral("line one\r\nline two"), QString());
  w.EndSection();
  w.EndSection();
  // The caller copies the target while the writer is still alive, so buffered output has to be out
  // by now.
  w.Flush();

  TFuzzInputWriter p;
  auto op = [&p](TReaderOp o, const char* name = nullptr) {
    p.Byte(static_cast<uint8_t>(o));
    if (name) p.Name(QLatin1String(name));
  };
  op(TReaderOp::ReadFileHeader);
  if (ansiSafeEntry) {
    // This entry takes both texts the section was written with, so a second name follows. The
    // plain entry below takes just the descriptive one.
    op(TReaderOp::StartSectionANSISafe, "OUTER");
    p.Name(QStringLiteral("Outer"));
  } else {
    op(TReaderOp::StartSection, "Outer");
  }
  op(TReaderOp::ReadInt64, "Big");
  op(TReaderOp::ReadStream, "Data");
  // Spelled out because the length, 4 in two bytes, stands between the operation and the name,
  // whereas op would put the name directly behind the operation.
  p.Byte(static_cast<uint8_t>(TReaderOp::ReadBlob));
  p.Number(4, 2);
  p.Name(QStringLiteral("Raw"));
  op(TReaderOp::StartSection, "Inner");
  // Leaves the inner section without reading its two-line string. The EndSection after it
  // therefore closes the outer one.
  op(TReaderOp::SkipSection);
  op(TReaderOp::EndSection);
  // Composed without data, since the document's bytes are not known here.
  return p.Compose({});
}

void DocumentSeeds() {
  {
    TMemoryStream bin;
    auto w = TWriterFactory::CreateFromBinStream(&bin, false);
    w->WriteFileHeader(QStringLiteral("DOC"));
    w->StartSection(QStringLiteral("HDR"), QString());
    w->WriteInteger(7, QString());
    w->WriteBoolean(true, QString());
    // An empty string is a value of its own and needs a read in the program like the others.
    w->WriteString(QString(), QString());
    w->EndSection();
    Save("BinReader", "example", ExampleReadProgram(Bytes(bin), false));
  }
  {
    TMemoryStream bin;
    auto w = TWriterFactory::CreateFromBinStream(&bin, false);
    w->SetANSI(true);
    // Kept in a variable because the document exists only after this call. Written as one sum, the
    // order of the two operands would be open and the stream might be copied while still empty.
    const QByteArray program = WriteNested(*w, true);
    Save("BinReader", "nested-ansi", program + Bytes(bin));
  }
  // The writer takes over the stream, so a plain pointer is kept to reach it afterwards. That
  // pointer is good only while the writer lives, and the bytes are copied before it goes. The
  // callback's result comes back through program.
  auto textOf = [](const std::function<QByteArray(IWriter&)>& write, QByteArray& program) {
    auto stream = std::make_unique<TMemoryStream>();
    TMemoryStream* raw = stream.get();
    auto w = TWriterFactory::CreateFromTextStream(std::move(stream));
    program = write(*w);
    return Bytes(*raw);
  };
  QByteArray program;
  // The callback returns an empty program here, because ExampleReadProgram supplies the one for
  // this document.
  const QByteArray sample = textOf(
      [](IWriter& w) {
        WriteSampleDocument(w);
        w.Flush();
        return QByteArray();
      },
      program);
  Save("TextReader", "example", ExampleReadProgram(sample, true));
  // Fills program as a side effect, so it has to be a statement of its own before the Save that
  // uses both.
  const QByteArray nested = textOf([](IWriter& w) { return WriteNested(w, false); }, program);
  Save("TextReader", "nested", program + nested);

  auto xmlOf = [](const std::function<QByteArray(IWriter&)>& write, QByteArray& program) {
    const QString path = FuzzSandboxRoot() + QStringLiteral("/seed.xml");
    {
      // The inner block ends the writer's life before the file is opened for reading, so the file
      // is read only once the writer is done with it. Both documents use the same path, one after
      // the other.
      auto w = TWriterFactory::CreateFromXMLFile(path);
      program = write(*w);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the XML seed");
    return file.readAll();
  };
  const QByteArray sampleXml = xmlOf(
      [](IWriter& w) {
        WriteSampleDocument(w);
        w.Flush();
        return QByteArray();
      },
      program);
  Save("XMLReader", "example", ExampleReadProgram(sampleXml, true));
  const QByteArray nestedXml = xmlOf([](IWriter& w) { return WriteNested(w, true); }, program);
  Save("XMLReader", "nested", program + nestedXml);
}

void IniSeeds() {
  TFuzzInputWriter p;
  // Writes what the operations have in common: operation, choice of file and section. Key and
  // further arguments are added by hand after the call and must follow it directly.
  auto read = [&p](TIniOp op, TWelkeIniFile welke, const char* sectie) {
    p.Byte(static_cast<uint8_t>(op));
    p.Byte(static_cast<uint8_t>(welke));
    p.Name(QLatin1String(sectie));
  };
  read(TIniOp::SectionExists, wifUP, "Preferences");
  read(TIniOp::ReadSection, wifU, "Preferences");
  read(TIniOp::ReadInteger, wifUP, "Preferences");
  p.Name(QStringLiteral("NrCores"));
  // Differs from the 4 stored in the file, as the later 1 and 0 differ from the stored Mask and
  // Enabled, so a number from the program can be told from one that was read.
  p.Number(0, 4);
  // Asks in lower case for a section the file spells with a capital, and for a value in the $
  // notation.
  read(TIniOp::ReadInteger, wifP, "preferences");
  p.Name(QStringLiteral("Mask"));
  p.Number(1, 4);
  read(TIniOp::ReadString, wifUP, "Preferences");
  p.Name(QStringLiteral("Name"));
  read(TIniOp::ReadBool, wifU, "Preferences");
  p.Name(QStringLiteral("Enabled"));
  p.Byte(0);
  // NrCores stands in both sections with different values, so a lookup that strays from its
  // section gives -2 instead of 4.
  Save("IniReads", "preferences",
       p.Compose("[Preferences]\r\nNrCores=4\r\nMask=$FF\r\nName=NODE7 \xe8\xae\xa1\xe7\xae\x97\r\n"
                 "Enabled=1\r\n\r\n[Other]\r\nNrCores=-2\r\n"));
}

void SettingsSeeds() {
  // Mixes a bare comma, a quoted comma, escapes and a quote that its line does not close. The
  // doubled backslashes put the escapes themselves into the file; a real zero byte would end the
  // literal at that point.
  Save("SettingsFile", "settings",
       "[ServerSettings]\nShareDir=/srv/queue,jobs/\nDefaultPort=20000\nOld=\"a, b\"\n"
       "Escaped=C:\\\\new\\tx\\x41\nTyped=@Variant(\\0\\0\\0\\x7f)\nBad=\"open\n\n"
       "[Settings]\nTovrinForm\\COL0=120\nTovrinForm\\WIDTH=679\n\n[General]\nTop=1\n");
}

void TrustedKeyLineSeeds() {
  // Commas do two jobs here: outside the quotes they separate options, inside them the entries of
  // one list. The plain seed has no options and starts with the key type.
  Save("TrustedKeyLine", "options",
       "commands=restart,names=\"lab-*,gpu-*\",from=\"10.0.0.0/8,192.168.1.7\" ed25519 "
       "kVYQ7ZnTDYqK3R5XQK9XIkzZ8Xg5Dg0bY3bOvH0Fz2w= ops@desk");
  Save("TrustedKeyLine", "plain", "ed25519 kVYQ7ZnTDYqK3R5XQK9XIkzZ8Xg5Dg0bY3bOvH0Fz2w= ops");
}

void WhereSeeds() {
  Save("WhereExpression", "selection",
       "cores>=8 && os_version~\"Debian*\" && (state==\"responding\" || !verified)");
  // Has a number with an exponent and a pattern whose inner quote is preceded by a backslash in
  // the text itself, so the string runs on to the quote after the star.
  Save("WhereExpression", "nulls", "job == null || cpu_mhz != 2596.122e0 && name !~ \"a\\\"b*\"");
}

}  // namespace

// The first byte picks the parser (0 schema, 1 text document, 2 XML document).
void DocSchemaSeeds() {
  // The zero byte is added separately because a literal that starts with one would convert to an
  // empty array. The XML seed can carry its selector inside the literal, as 2 is not zero.
  Save("DocSchema", "schema",
       QByteArray(1, '\0') +
           "header\nsection Settings  # a comment\n  string Colour\n  integer\n"
           "  strings Tags\n  ansi OPTS \"Old opts\"\n    blob 4 Key\ndouble Scale\n");
  auto stream = std::make_unique<TMemoryStream>();
  TMemoryStream* text = stream.get();
  auto w = TWriterFactory::CreateFromTextStream(std::move(stream));
  WriteSampleDocument(*w);
  Save("DocSchema", "text", QByteArray(1, '\x01') + Bytes(*text));
  Save("DocSchema", "xml",
       "\x02<Model><FileId>SAMPLE</FileId><OPTS Description=\"Settings\"><Colour>blue</Colour>"
       "<Item1>5</Item1><Tags_Count>2</Tags_Count><Tags_0>x</Tags_0><Tags_1>y</Tags_1>"
       "</OPTS><Scale>2.5</Scale></Model>");
}

// Each form of the history behind the byte that picks it in HistoryBlock_fuzz.
void HistorySeeds() {
  constexpr int64_t start = 1'800'000'000'000;
  TBlockEncoder block(start);
  std::vector<TStagedSample> tick;
  // Six samples about ten seconds apart, with breaks in the pattern: number 3 comes 7 ms late,
  // number 4 does not answer and number 2 has no clock skew. The job changes at number 3, where
  // JobsDone goes from 0 to 1 and the position falls from 40 back to 0.
  for (int i = 0; i < 6; ++i) {
    THistorySample sample;
    sample.Time = start + 10000 * i + (i == 3 ? 7 : 0);
    sample.State = i == 4 ? hsNotResponding : hsResponding;
    sample.Verified = true;
    sample.AnswerMs = i == 4 ? -1 : 12 + i;
    sample.JobsDone = i / 3;
    sample.CurrentJobPos = 20 * (i % 3);
    sample.JobQueueLength = 2;
    sample.CurrentJob = QStringLiteral("作业 %1").arg(i / 3);
    sample.Attempts = i == 4 ? 2 : 1;
    sample.Unanswered = i == 4 ? 2 : 0;
    if (i != 2) sample.ClockSkewMs = 1500 + 200 * (i / 3);
    block.Add(sample);
    // A tick holds several clients at one moment, so the time is levelled only after the block has
    // taken the sample with its own time. The first member runs 0, 3, 6 up to 15, which leaves
    // gaps between the entries.
    sample.Time = start;
    tick.push_back(TStagedSample{i * 3, sample});
  }
  Save("HistoryBlock", "block", QByteArray(1, '\0') + block.Bytes());
  // A block of the first form: no requests, no clock skew, no one-byte ticks.
  Save("HistoryBlock", "block-form1",
       QByteArray(1, '\0') + QByteArray("\x01\x06\x0b\x14\x0c\x06\x02\x0a\x01\x02", 10));
  Save("HistoryBlock", "tick", QByteArray(1, '\1') + EncodeTick(start, tick));
  // The second hour starts two hours after the first, leaving one hour without an entry, and has
  // -1 in several places where the first has values.
  const std::vector<THourRollup> hours = {{start, 360, 355, 3, 40, 9, 17, 12, 3},
                                          {start + 2 * 3600000, 1, 0, -1, -1, -1, 17, 17, 0}};
  Save("HistoryBlock", "day", QByteArray(1, '\2') + EncodeRollupDay(start, hours));
}

// The first byte picks the parser (ServeParsers_fuzz.cpp).
void ServeSeeds() {
  // The parser number is stored as a byte of that value, not as a digit.
  const auto seed = [](const char* name, char parser, const QByteArray& text) {
    Save("ServeParsers", name, QByteArray(1, parser) + text);
  };
  // Has a percent escape, %32 for the digit 2, and a plus sign in a value.
  seed("target", 0, "/api/v1/history?from=1&to=%32&name=a+b");
  seed("token", 1, "grafana read " + TokenHashHex("secret") + "\n# a comment\n");
  seed("language", 2, "zh-CN,zh;q=0.9,en;q=0.8");
  seed("request", 3,
       "GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer fuzz\r\n"
       "Accept-Encoding: gzip\r\n\r\n");
  seed("events", 3, "GET /api/v1/events?last_event_id=12 HTTP/1.1\r\nHost: x\r\n\r\n");
  seed("command", 4,
       R"({"command":"shut_down","confirm":true,"targets":["10.0.0.1:21000"],"param":"p"})");
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  // Must precede the seed functions, which build their paths from it. They share only this and the
  // sandbox and write to different folders, so their own order is free.
  Root = QString::fromLocal8Bit(argv[1]);
  FuzzSandboxRoot();
  UDPMessageSeeds();
  SignedDatagramSeeds();
  KnownClientsSeeds();
  ClientSeeds();
  BinStreamerSeed("fields-utf16", false);
  BinStreamerSeed("fields-ansi", true);
  BufferedStreamSeeds();
  DocumentSeeds();
  IniSeeds();
  SettingsSeeds();
  WhereSeeds();
  TrustedKeyLineSeeds();
  DocSchemaSeeds();
  HistorySeeds();
  ServeSeeds();
  return 0;
}
