#include "docio/L_ReadWriteFactory.h"

#include "docio/ReadWriteBin.h"
#include "docio/ReadWriteText.h"
#include "docio/ReadWriteXML.h"
#include "platform/FileStream.h"
#include "platform/PathUtils.h"

namespace tovrin {

namespace {

enum class TBackend { Bin, Text, XML };

TBackend BackendFor(const QString& Filename) {
  QString ext = ExtractFileExt(Filename);
  for (QChar& c : ext)
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - ('a' - 'A'));
  if (ext == QLatin1String(".TXT")) return TBackend::Text;
  if (ext == QLatin1String(".XML")) return TBackend::XML;
  return TBackend::Bin;
}

std::unique_ptr<TStream> OpenForReading(const QString& Filename) {
  return std::make_unique<TFileStream>(Filename, fmOpenRead | fmShareExclusive);
}

std::unique_ptr<TStream> CreateForWriting(const QString& Filename) {
  return std::make_unique<TFileStream>(Filename, fmCreate | fmShareExclusive);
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
  return std::make_shared<TBinReader>(OpenForReading(Filename).release(), true);
}

std::shared_ptr<IReader> TReaderFactory::CreateFromTextFile(const QString& Filename) {
  return std::make_shared<TTextReader>(OpenForReading(Filename));
}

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
