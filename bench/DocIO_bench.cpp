// One document of 1,000 sections with 1,000 items each (32-bit and 64-bit integers, doubles,
// short strings and booleans in turn, from a fixed seed), written and read by the three
// back-ends of the document library and, on the same data, by the peer archives of each kind:
// Boost.Serialization's binary, text and XML archives and cereal's binary and XML archives.
// pugixml alone, the DOM beneath the XML back-end, builds and saves the same tree and loads the
// library's file with the library's parse options, walking every element into the model.
//
// Binary and text work on a TMemoryStream, the peers on a std::stringstream. The XML back-end
// reads and writes files only. The "File/" cases take the path users take, a file through the
// factories, against the peers on std::ifstream / std::ofstream and a raw read or write of the
// same file (one system call for the whole document): each in a memory-backed folder
// ("tmpfs": /dev/shm where there is one) and on the disk of the folder the benchmark runs in
// ("disk"; reads come from the page cache). Every case builds or reads the whole model; each
// read's result is checked against the source once, after the timed loop.
//
//   build-bench/bench/docio_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
//   (build with -DCMAKE_BUILD_TYPE=Release; the "_min" rows give the fastest repetition's time)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <bit>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <cereal/archives/binary.hpp>
#include <cereal/archives/xml.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <pugixml.hpp>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "docio/L_ReadWriteFactory.h"
#include "platform/MemoryStream.h"
#include "tests/common/ForwardingStream.h"

using namespace tovrin;

namespace {

constexpr int32_t kSections = 1000;
constexpr int32_t kRecordsPerSection = 200;
constexpr int32_t kFieldsPerRecord = 5;
constexpr int64_t kItems = int64_t{kSections} * kRecordsPerSection * kFieldsPerRecord;

// The same model twice: with the library's UTF-16 text and with the peers' std::string.
template <typename TText>
struct TRecord {
  int32_t Count = 0;
  int64_t Total = 0;
  double Ratio = 0;
  TText Label;
  bool Enabled = false;
};

template <typename TText>
struct TSection {
  std::vector<TRecord<TText>> Records;
};

template <typename TText>
using TModel = std::vector<TSection<TText>>;

using TPeerRecord = TRecord<std::string>;
using TPeerSection = TSection<std::string>;
using TPeerModel = TModel<std::string>;

// Ratios are multiples of 1/256 with at most 13 significant digits, so that every text form,
// the peers' included, carries them exactly and the checksums of every form agree.
template <typename TText>
TModel<TText> MakeModel() {
  std::mt19937_64 random(20261221);
  std::uniform_int_distribution<int32_t> count(-1000000, 1000000);
  std::uniform_int_distribution<int64_t> total(-(int64_t{1} << 50), int64_t{1} << 50);
  std::uniform_int_distribution<int32_t> ratio(-10000000, 10000000);
  std::uniform_int_distribution<int> length(3, 12);
  std::uniform_int_distribution<int> letter(0, 61);
  const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  TModel<TText> model(kSections);
  for (TSection<TText>& section : model) {
    section.Records.resize(kRecordsPerSection);
    for (TRecord<TText>& record : section.Records) {
      record.Count = count(random);
      record.Total = total(random);
      record.Ratio = ratio(random) / 256.0;
      std::string label(size_t(length(random)), ' ');
      for (char& c : label) c = alphabet[letter(random)];
      if constexpr (std::is_same_v<TText, QString>)
        record.Label = QString::fromLatin1(label);
      else
        record.Label = label;
      record.Enabled = random() % 2 != 0;
    }
  }
  return model;
}

const TModel<QString>& SourceModel() {
  static const TModel<QString> model = MakeModel<QString>();
  return model;
}

const TPeerModel& PeerSourceModel() {
  static const TPeerModel model = MakeModel<std::string>();
  return model;
}

uint64_t Mix(uint64_t hash, uint64_t value) {
  return (hash ^ value) * 0x100000001B3ull + (hash >> 29);
}

// Equal for both models when they hold the same values (the labels are ASCII).
template <typename TText>
uint64_t Checksum(const TModel<TText>& model) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const TSection<TText>& section : model) {
    hash = Mix(hash, section.Records.size());
    for (const TRecord<TText>& record : section.Records) {
      hash = Mix(hash, uint32_t(record.Count));
      hash = Mix(hash, uint64_t(record.Total));
      hash = Mix(hash, std::bit_cast<uint64_t>(record.Ratio));
      hash = Mix(hash, record.Enabled ? 1 : 2);
      hash = Mix(hash, uint64_t(record.Label.size()));
      for (const auto c : record.Label) {
        if constexpr (std::is_same_v<TText, QString>)
          hash = Mix(hash, c.unicode());
        else
          hash = Mix(hash, uint8_t(c));
      }
    }
  }
  return hash;
}

// ---- the document library ----

const QString kHeader = QStringLiteral("DocBench");
const QString kSectionHead = QStringLiteral("Block");
const QString kSectionName = QStringLiteral("Samples");

void WriteModel(IWriter& writer, const TModel<QString>& model) {
  writer.WriteFileHeader(kHeader);
  writer.WriteInteger(int32_t(model.size()), QStringLiteral("Sections"));
  for (const TSection<QString>& section : model) {
    writer.StartSection(kSectionHead, kSectionName);
    writer.WriteInteger(int32_t(section.Records.size()), QStringLiteral("Records"));
    for (const TRecord<QString>& record : section.Records) {
      writer.WriteInteger(record.Count, QStringLiteral("Count"));
      writer.WriteInt64(record.Total, QStringLiteral("Total"));
      writer.WriteDouble(record.Ratio, QStringLiteral("Ratio"));
      writer.WriteString(record.Label, QStringLiteral("Label"));
      writer.WriteBoolean(record.Enabled, QStringLiteral("Enabled"));
    }
    writer.EndSection();
  }
}

TModel<QString> ReadModel(IReader& reader) {
  QString text;
  reader.ReadFileHeader(text);
  // A wrong header gives an empty model, which fails the check.
  if (text != kHeader) return {};
  int32_t count = 0;
  reader.ReadInteger(count, QStringLiteral("Sections"));
  // The count is this benchmark's own: trusted.
  TModel<QString> model(static_cast<size_t>(count));
  for (TSection<QString>& section : model) {
    reader.StartSection(text, kSectionName);
    reader.ReadInteger(count, QStringLiteral("Records"));
    section.Records.resize(size_t(count));
    for (TRecord<QString>& record : section.Records) {
      reader.ReadInteger(record.Count, QStringLiteral("Count"));
      reader.ReadInt64(record.Total, QStringLiteral("Total"));
      reader.ReadDouble(record.Ratio, QStringLiteral("Ratio"));
      reader.ReadString(record.Label, QStringLiteral("Label"));
      reader.ReadBoolean(record.Enabled, QStringLiteral("Enabled"));
    }
    reader.EndSection();
  }
  return model;
}

enum class TForm { Bin, Text };

void WriteToStream(TForm form, TMemoryStream& stream) {
  const std::shared_ptr<IWriter> writer =
      form == TForm::Bin
          ? TWriterFactory::CreateFromBinStream(&stream, false)
          : TWriterFactory::CreateFromTextStream(std::make_unique<TForwardingStream>(stream));
  WriteModel(*writer, SourceModel());
  writer->Flush();
}

TModel<QString> ReadFromStream(TForm form, TMemoryStream& stream) {
  stream.SetPosition(0);
  const std::shared_ptr<IReader> reader =
      form == TForm::Bin
          ? TReaderFactory::CreateFromBinStream(&stream, false)
          : TReaderFactory::CreateFromTextStream(std::make_unique<TForwardingStream>(stream));
  return ReadModel(*reader);
}

enum class TPlace { Tmpfs, Disk };

QTemporaryDir& Folder(TPlace place) {
  static QTemporaryDir tmpfs = [] {
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
      return QTemporaryDir(QStringLiteral("/dev/shm/docio_bench-XXXXXX"));
    return QTemporaryDir();
  }();
  static QTemporaryDir disk(QStringLiteral("docio_bench-XXXXXX"));
  return place == TPlace::Tmpfs ? tmpfs : disk;
}

QString FileIn(TPlace place, const char* name) {
  return Folder(place).filePath(QLatin1String(name));
}

QString XMLFile(const char* name) { return FileIn(TPlace::Tmpfs, name); }

void WriteToXMLFile(const QString& fileName) {
  const std::shared_ptr<IWriter> writer = TWriterFactory::CreateFromXMLFile(fileName);
  WriteModel(*writer, SourceModel());
  writer->Flush();
}

// ---- the peers ----

template <typename Archive>
constexpr bool kCerealArchive = std::is_base_of_v<cereal::detail::OutputArchiveBase, Archive> ||
                                std::is_base_of_v<cereal::detail::InputArchiveBase, Archive>;

// One named field; the binary and text archives drop the name.
template <typename Archive, typename T>
void Field(Archive& archive, const char* name, T& value) {
  if constexpr (kCerealArchive<Archive>)
    archive(cereal::make_nvp(name, value));
  else
    static_cast<void>(archive & boost::serialization::make_nvp(name, value));
}

// Both libraries find these by argument-dependent lookup.
template <typename Archive>
void serialize(Archive& archive, TPeerRecord& record, const unsigned int) {
  Field(archive, "Count", record.Count);
  Field(archive, "Total", record.Total);
  Field(archive, "Ratio", record.Ratio);
  Field(archive, "Label", record.Label);
  Field(archive, "Enabled", record.Enabled);
}

template <typename Archive>
void serialize(Archive& archive, TPeerSection& section, const unsigned int) {
  Field(archive, "Records", section.Records);
}

template <typename OArchive>
std::string PeerWrite() {
  std::ostringstream out;
  {
    OArchive archive(out);
    Field(archive, "Model", PeerSourceModel());
  }
  return std::move(out).str();
}

template <typename IArchive>
TPeerModel PeerRead(std::istringstream& in) {
  in.clear();
  in.seekg(0);
  TPeerModel model;
  IArchive archive(in);
  Field(archive, "Model", model);
  return model;
}

// ---- pugixml alone, on the tree the XML back-end writes ----

// The XML back-end's options: whitespace-only text is kept; the document is saved raw.
constexpr unsigned kPugiParse = pugi::parse_default | pugi::parse_ws_pcdata;
constexpr unsigned kPugiFormat = pugi::format_raw | pugi::format_no_declaration;

// pugixml at its fastest ordinary use: numbers formatted with std::to_chars into a buffer and
// parsed with std::from_chars from the text in place (its own number routines go through
// printf- and strtod-style code); names and fixed texts are string literals, never copied
// before pugixml takes them.
template <typename T>
void SetNumber(pugi::xml_node node, T value) {
  char digits[32];
  const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  node.text().set(digits, size_t(end - digits));
}

template <typename T>
T GetNumber(pugi::xml_node node) {
  const char* const text = node.text().get();
  T value{};
  std::from_chars(text, text + std::strlen(text), value);
  return value;
}

bool PugiWrite(const std::string& fileName) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("Model");
  root.append_child("FileId").text().set("DocBench");
  const TPeerModel& model = PeerSourceModel();
  SetNumber(root.append_child("Sections"), int(model.size()));
  for (const TPeerSection& section : model) {
    pugi::xml_node block = root.append_child("Block");
    block.append_attribute("Description").set_value("Samples");
    SetNumber(block.append_child("Records"), int(section.Records.size()));
    for (const TPeerRecord& record : section.Records) {
      SetNumber(block.append_child("Count"), record.Count);
      SetNumber(block.append_child("Total"), record.Total);
      SetNumber(block.append_child("Ratio"), record.Ratio);
      block.append_child("Label").text().set(record.Label.data(), record.Label.size());
      block.append_child("Enabled").text().set(record.Enabled ? "TRUE" : "FALSE");
    }
  }
  return document.save_file(fileName.c_str(), "", kPugiFormat, pugi::encoding_utf8);
}

// Each element is taken in document order, as the back-end's reader walks them.
TPeerModel PugiRead(const std::string& fileName) {
  pugi::xml_document document;
  if (!document.load_file(fileName.c_str(), kPugiParse)) return {};
  const pugi::xml_node root = document.document_element();
  pugi::xml_node node = root.first_child();
  if (std::string_view(node.text().get()) != "DocBench") return {};
  node = node.next_sibling();
  TPeerModel model(size_t(GetNumber<int>(node)));
  for (TPeerSection& section : model) {
    node = node.next_sibling();
    pugi::xml_node item = node.first_child();
    section.Records.resize(size_t(GetNumber<int>(item)));
    for (TPeerRecord& record : section.Records) {
      item = item.next_sibling();
      record.Count = GetNumber<int32_t>(item);
      item = item.next_sibling();
      record.Total = GetNumber<int64_t>(item);
      item = item.next_sibling();
      record.Ratio = GetNumber<double>(item);
      item = item.next_sibling();
      record.Label = item.text().get();
      item = item.next_sibling();
      record.Enabled = std::string_view(item.text().get()) == "TRUE";
    }
  }
  return model;
}

// ---- the cases ----

void Count(benchmark::State& state, int64_t bytes) {
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["doc_bytes"] = double(bytes);
}

template <typename TText>
void Check(benchmark::State& state, const TModel<TText>& read) {
  if (Checksum(read) != Checksum(SourceModel())) state.SkipWithError("read data differs");
}

TMemoryStream& Document(TForm form) {
  static TMemoryStream documents[2];
  TMemoryStream& stream = documents[int(form)];
  if (stream.Size() == 0) WriteToStream(form, stream);
  return stream;
}

template <TForm form>
void WriteStream(benchmark::State& state) {
  int64_t bytes = 0;
  for (auto _ : state) {
    TMemoryStream stream;
    WriteToStream(form, stream);
    bytes = stream.Size();
    benchmark::DoNotOptimize(stream.Memory());
  }
  Count(state, bytes);
}

template <TForm form>
void ReadStream(benchmark::State& state) {
  TMemoryStream& stream = Document(form);
  TModel<QString> model;
  for (auto _ : state) model = ReadFromStream(form, stream);
  Check(state, model);
  Count(state, stream.Size());
}

void WriteXML(benchmark::State& state) {
  const QString fileName = XMLFile("write.xml");
  for (auto _ : state) WriteToXMLFile(fileName);
  Count(state, QFileInfo(fileName).size());
}

void ReadXML(benchmark::State& state) {
  const QString fileName = XMLFile("read.xml");
  WriteToXMLFile(fileName);
  TModel<QString> model;
  for (auto _ : state) model = ReadModel(*TReaderFactory::CreateFromXMLFile(fileName));
  Check(state, model);
  Count(state, QFileInfo(fileName).size());
}

template <typename OArchive>
void WritePeer(benchmark::State& state) {
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::string document = PeerWrite<OArchive>();
    bytes = int64_t(document.size());
    benchmark::DoNotOptimize(document.data());
  }
  Count(state, bytes);
}

template <typename OArchive, typename IArchive>
void ReadPeer(benchmark::State& state) {
  std::istringstream in(PeerWrite<OArchive>());
  const auto bytes = int64_t(in.str().size());
  TPeerModel model;
  for (auto _ : state) model = PeerRead<IArchive>(in);
  Check(state, model);
  Count(state, bytes);
}

void WritePugi(benchmark::State& state) {
  const QString fileName = XMLFile("pugi-write.xml");
  for (auto _ : state)
    if (!PugiWrite(fileName.toStdString())) state.SkipWithError("save failed");
  Count(state, QFileInfo(fileName).size());
}

// The file the XML back-end wrote, as ReadXML reads it.
void ReadPugi(benchmark::State& state) {
  const QString fileName = XMLFile("pugi-read.xml");
  WriteToXMLFile(fileName);
  TPeerModel model;
  for (auto _ : state) model = PugiRead(fileName.toStdString());
  Check(state, model);
  Count(state, QFileInfo(fileName).size());
}

// ---- files ----

const char* FileName(TForm form) { return form == TForm::Bin ? "doc.dat" : "doc.txt"; }

template <TForm form, TPlace place>
void WriteFile(benchmark::State& state) {
  const QString fileName = FileIn(place, FileName(form));
  for (auto _ : state) {
    const std::shared_ptr<IWriter> writer = TWriterFactory::CreateFromFile(fileName);
    WriteModel(*writer, SourceModel());
    writer->Flush();
  }
  Count(state, QFileInfo(fileName).size());
}

template <TForm form, TPlace place>
void ReadFile(benchmark::State& state) {
  const QString fileName = FileIn(place, FileName(form));
  {
    const std::shared_ptr<IWriter> writer = TWriterFactory::CreateFromFile(fileName);
    WriteModel(*writer, SourceModel());
    writer->Flush();
  }
  TModel<QString> model;
  for (auto _ : state) model = ReadModel(*TReaderFactory::CreateFromFile(fileName));
  Check(state, model);
  Count(state, QFileInfo(fileName).size());
}

template <TPlace place>
void WriteXMLFile(benchmark::State& state) {
  const QString fileName = FileIn(place, "doc.xml");
  for (auto _ : state) WriteToXMLFile(fileName);
  Count(state, QFileInfo(fileName).size());
}

template <TPlace place>
void ReadXMLFile(benchmark::State& state) {
  const QString fileName = FileIn(place, "doc.xml");
  WriteToXMLFile(fileName);
  TModel<QString> model;
  for (auto _ : state) model = ReadModel(*TReaderFactory::CreateFromXMLFile(fileName));
  Check(state, model);
  Count(state, QFileInfo(fileName).size());
}

template <TPlace place>
void WriteCerealFile(benchmark::State& state) {
  const std::string fileName = FileIn(place, "cereal.dat").toStdString();
  for (auto _ : state) {
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    {
      cereal::BinaryOutputArchive archive(out);
      Field(archive, "Model", PeerSourceModel());
    }
    out.close();
    if (!out) state.SkipWithError("write failed");
  }
  Count(state, QFileInfo(QString::fromStdString(fileName)).size());
}

template <TPlace place>
void ReadCerealFile(benchmark::State& state) {
  const std::string fileName = FileIn(place, "cereal.dat").toStdString();
  {
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    cereal::BinaryOutputArchive archive(out);
    Field(archive, "Model", PeerSourceModel());
  }
  TPeerModel model;
  for (auto _ : state) {
    std::ifstream in(fileName, std::ios::binary);
    model.clear();
    cereal::BinaryInputArchive archive(in);
    Field(archive, "Model", model);
  }
  Check(state, model);
  Count(state, QFileInfo(QString::fromStdString(fileName)).size());
}

// One read or write of a whole document of the form's size, in one system call: what the file
// itself costs, to be added to the in-memory figure.
const char* RawName(int form) { return form == 0 ? "raw.dat" : form == 1 ? "raw.txt" : "raw.xml"; }

int64_t FormBytes(int form) {
  if (form == 2) {
    static const int64_t xml = [] {
      WriteToXMLFile(XMLFile("size.xml"));
      return QFileInfo(XMLFile("size.xml")).size();
    }();
    return xml;
  }
  return Document(form == 0 ? TForm::Bin : TForm::Text).Size();
}

template <TPlace place>
void WriteRaw(benchmark::State& state) {
  const int form = int(state.range(0));
  const std::string fileName = FileIn(place, RawName(form)).toStdString();
  const std::string bytes(size_t(FormBytes(form)), 'x');
  for (auto _ : state) {
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written =
        fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    if (fd < 0 || ::close(fd) != 0 || !written) state.SkipWithError("write failed");
  }
  Count(state, int64_t(bytes.size()));
}

template <TPlace place>
void ReadRaw(benchmark::State& state) {
  const int form = int(state.range(0));
  const std::string fileName = FileIn(place, RawName(form)).toStdString();
  const auto size = size_t(FormBytes(form));
  {
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    out << std::string(size, 'x');
  }
  for (auto _ : state) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    std::string bytes(size_t(info.st_size), '\0');
    const bool read = ::read(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ::close(fd);
    if (!read) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bytes.data());
  }
  Count(state, int64_t(size));
}

using namespace boost::archive;

// On a busy machine the fastest of several repetitions (--benchmark_repetitions) is the figure
// least disturbed by other work.
double Fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

#define DOCIO_CASE(function, name) \
  BENCHMARK(function)->Name(name)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest)

DOCIO_CASE(WriteStream<TForm::Bin>, "Write/Bin");
DOCIO_CASE(WritePeer<binary_oarchive>, "Write/BoostBinary");
DOCIO_CASE(ReadStream<TForm::Bin>, "Read/Bin");
DOCIO_CASE(WritePeer<cereal::BinaryOutputArchive>, "Write/CerealBinary");
DOCIO_CASE((ReadPeer<binary_oarchive, binary_iarchive>), "Read/BoostBinary");
DOCIO_CASE((ReadPeer<cereal::BinaryOutputArchive, cereal::BinaryInputArchive>),
           "Read/CerealBinary");
DOCIO_CASE(WriteStream<TForm::Text>, "Write/Text");
DOCIO_CASE(WritePeer<text_oarchive>, "Write/BoostText");
DOCIO_CASE(ReadStream<TForm::Text>, "Read/Text");
DOCIO_CASE((ReadPeer<text_oarchive, text_iarchive>), "Read/BoostText");
DOCIO_CASE(WriteXML, "Write/XML");
DOCIO_CASE(WritePeer<xml_oarchive>, "Write/BoostXML");
DOCIO_CASE(WritePeer<cereal::XMLOutputArchive>, "Write/CerealXML");
DOCIO_CASE(WritePugi, "Write/Pugixml");
DOCIO_CASE(ReadXML, "Read/XML");
DOCIO_CASE((ReadPeer<xml_oarchive, xml_iarchive>), "Read/BoostXML");
DOCIO_CASE((ReadPeer<cereal::XMLOutputArchive, cereal::XMLInputArchive>), "Read/CerealXML");
DOCIO_CASE(ReadPugi, "Read/Pugixml");

DOCIO_CASE((WriteFile<TForm::Bin, TPlace::Tmpfs>), "File/Write/Bin/tmpfs");
DOCIO_CASE(WriteCerealFile<TPlace::Tmpfs>, "File/Write/CerealBinary/tmpfs");
DOCIO_CASE((ReadFile<TForm::Bin, TPlace::Tmpfs>), "File/Read/Bin/tmpfs");
DOCIO_CASE(ReadCerealFile<TPlace::Tmpfs>, "File/Read/CerealBinary/tmpfs");
DOCIO_CASE((WriteFile<TForm::Text, TPlace::Tmpfs>), "File/Write/Text/tmpfs");
DOCIO_CASE((ReadFile<TForm::Text, TPlace::Tmpfs>), "File/Read/Text/tmpfs");
DOCIO_CASE(WriteXMLFile<TPlace::Tmpfs>, "File/Write/XML/tmpfs");
DOCIO_CASE(ReadXMLFile<TPlace::Tmpfs>, "File/Read/XML/tmpfs");
DOCIO_CASE(WriteRaw<TPlace::Tmpfs>, "File/Write/Raw/tmpfs")->ArgName("form")->DenseRange(0, 2);
DOCIO_CASE(ReadRaw<TPlace::Tmpfs>, "File/Read/Raw/tmpfs")->ArgName("form")->DenseRange(0, 2);

DOCIO_CASE((WriteFile<TForm::Bin, TPlace::Disk>), "File/Write/Bin/disk");
DOCIO_CASE(WriteCerealFile<TPlace::Disk>, "File/Write/CerealBinary/disk");
DOCIO_CASE((ReadFile<TForm::Bin, TPlace::Disk>), "File/Read/Bin/disk");
DOCIO_CASE(ReadCerealFile<TPlace::Disk>, "File/Read/CerealBinary/disk");
DOCIO_CASE((WriteFile<TForm::Text, TPlace::Disk>), "File/Write/Text/disk");
DOCIO_CASE((ReadFile<TForm::Text, TPlace::Disk>), "File/Read/Text/disk");
DOCIO_CASE(WriteXMLFile<TPlace::Disk>, "File/Write/XML/disk");
DOCIO_CASE(ReadXMLFile<TPlace::Disk>, "File/Read/XML/disk");
DOCIO_CASE(WriteRaw<TPlace::Disk>, "File/Write/Raw/disk")->ArgName("form")->DenseRange(0, 2);
DOCIO_CASE(ReadRaw<TPlace::Disk>, "File/Read/Raw/disk")->ArgName("form")->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
