#include "docio/L_ReadWriteFactory.h"

#include <algorithm>

#include "docio/ReadWriteBin.h"
#include "docio/ReadWriteText.h"
#include "docio/ReadWriteXML.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/MemoryStream.h"
#include "platform/PathUtils.h"
#include "support/L_BufferedStream.h"

namespace tovrin {

namespace {

enum class TBackend { Bin, Text, XML };

// Shifts only a to z by 32, so the result does not depend on the locale: ".Txt" becomes ".TXT" and
// selects text. The names compared below must therefore be in capitals and include the dot.
TBackend BackendFor(const QString& Filename) {
  QString ext = ExtractFileExt(Filename);
  for (QChar& c : ext)
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - ('a' - 'A'));
  if (ext == QLatin1String(".TXT")) return TBackend::Text;
  if (ext == QLatin1String(".XML")) return TBackend::XML;
  return TBackend::Bin;
}

// The whole of `file` from its start, read in one piece where the counts allow.
std::unique_ptr<TMemoryStream> ReadWholeFile(TFileStream& file) {
  constexpr int64_t kPiece = int64_t{1} << 30;  // ReadBuffer takes 32-bit counts
  auto image = std::make_unique<TMemoryStream>();
  const int64_t size = file.Size();
  if (size < 0) throw EReadError(QStringLiteral("Cannot read file \"%1\"").arg(file.FileName()));
  image->SetSize(size);
  file.SetPosition(0);
  for (int64_t done = 0; done < size;) {
    const auto n = static_cast<int32_t>(std::min(size - done, kPiece));
    file.ReadBuffer(image->Memory() + done, n);
    done += n;
  }
  return image;
}

// The file readers work on the whole file, read into memory at once: one system call instead of
// one per field, and the readers' fast paths over a plain memory stream. The file stays open,
// and with it the exclusive lock, as long as the reader lives (this base is built first and
// destroyed last).
struct TLockedFile {
  explicit TLockedFile(const QString& Filename) : File(Filename, fmOpenRead | fmShareExclusive) {}
  TFileStream File;
};

class TBinFileReader : private TLockedFile, public TBinReader {
 public:
  explicit TBinFileReader(const QString& Filename)
      : TLockedFile(Filename), TBinReader(ReadWholeFile(File).release(), true) {}
};

class TTextFileReader : private TLockedFile, public TTextReader {
 public:
  explicit TTextFileReader(const QString& Filename)
      : TLockedFile(Filename), TTextReader(ReadWholeFile(File)) {}
};

// Writers go through one block buffer: a system call per 64 KiB, not per field. A write error
// surfaces at the block's write-back, at the latest at the writer's Flush.
std::unique_ptr<TStream> CreateForWriting(const QString& Filename) {
  return std::make_unique<TBufferedStream>(
      std::make_unique<TFileStream>(Filename, fmCreate | fmShareExclusive));
}

}  // namespace

std::shared_ptr<IReader> TReaderFactory::CreateFromStream(TStream* Stream, bool OwnsStream) {
  return CreateFromBinStream(Stream, OwnsStream);
}

std::shared_ptr<IReader> TReaderFactory::CreateFromBinStream(TStream* Stream, bool OwnsStream) {
  return std::make_shared<TBinReader>(Stream, OwnsStream);
}

std::shared_ptr<IReader> TReaderFactory::CreateFromTextStream(std::unique_ptr<TStream> Stream) {
  return std::make_shared<TTextReader>(std::move(Stream));
}

std::shared_ptr<IReader> TReaderFactory::CreateFromFile(const QString& Filename) {
  // The switch has no default, so a compiler can warn when a back-end is added but not handled.
  // Bin leaves the switch for the return below it.
  switch (BackendFor(Filename)) {
    case TBackend::Text:
      return CreateFromTextFile(Filename);
    case TBackend::XML:
      return CreateFromXMLFile(Filename);
    case TBackend::Bin:
      break;
  }
  return CreateFromBinFile(Filename);
}

std::shared_ptr<IReader> TReaderFactory::CreateFromBinFile(const QString& Filename) {
  return std::make_shared<TBinFileReader>(Filename);
}

std::shared_ptr<IReader> TReaderFactory::CreateFromTextFile(const QString& Filename) {
  return std::make_shared<TTextFileReader>(Filename);
}

// No stream is opened here, so the exclusive sharing of OpenForReading does not apply to XML
// files.
std::shared_ptr<IReader> TReaderFactory::CreateFromXMLFile(const QString& Filename) {
  return std::make_shared<TXMLReader>(Filename);
}

std::shared_ptr<IWriter> TWriterFactory::CreateFromStream(TStream* Stream, bool OwnsStream) {
  return CreateFromBinStream(Stream, OwnsStream);
}

std::shared_ptr<IWriter> TWriterFactory::CreateFromBinStream(TStream* Stream, bool OwnsStream) {
  return std::make_shared<TBinWriter>(Stream, OwnsStream);
}

std::shared_ptr<IWriter> TWriterFactory::CreateFromTextStream(std::unique_ptr<TStream> Stream) {
  return std::make_shared<TTextWriter>(std::move(Stream));
}

std::shared_ptr<IWriter> TWriterFactory::CreateFromFile(const QString& Filename) {
  switch (BackendFor(Filename)) {
    case TBackend::Text:
      return CreateFromTextFile(Filename);
    case TBackend::XML:
      return CreateFromXMLFile(Filename);
    case TBackend::Bin:
      break;
  }
  return CreateFromBinFile(Filename);
}

// An existing file is emptied by this call already, even if nothing is written afterwards.
std::shared_ptr<IWriter> TWriterFactory::CreateFromBinFile(const QString& Filename) {
  return std::make_shared<TBinWriter>(CreateForWriting(Filename).release(), true);
}

std::shared_ptr<IWriter> TWriterFactory::CreateFromTextFile(const QString& Filename) {
  return std::make_shared<TTextWriter>(CreateForWriting(Filename));
}

std::shared_ptr<IWriter> TWriterFactory::CreateFromXMLFile(const QString& Filename) {
  return std::make_shared<TXMLWriter>(Filename);
}

}  // namespace tovrin
