#pragma once
// The entry points of the structured document library: readers and writers for a stream or a
// file, handed out as shared interface references. A file's back-end is chosen by its extension,
// compared without regard to the case of ASCII letters: ".TXT" text, ".XML" XML, anything else
// (no extension included) binary. A file that cannot be opened or created raises the platform's
// EFOpenError / EFCreateError and creates nothing.

#include <QString>
#include <memory>

// The module's whole surface: interfaces, exceptions and the hexadecimal converter come along.
#include "docio/ReadWriteExceptions.h"
#include "docio/ReadWriteInterfaces.h"
#include "docio/StringBinConverter.h"
#include "platform/Stream.h"

namespace tovrin {

class TReaderFactory {
 public:
  TReaderFactory() = delete;

  // The same as CreateFromBinStream.
  static std::shared_ptr<IReader> CreateFromStream(TStream* Stream, bool OwnsStream);
  // A binary reader on Stream (not null); it takes Stream over when OwnsStream, otherwise
  // Stream must outlive it.
  static std::shared_ptr<IReader> CreateFromBinStream(TStream* Stream, bool OwnsStream);
  // A text reader, which owns Stream.
  static std::shared_ptr<IReader> CreateFromTextStream(std::unique_ptr<TStream> Stream);
  static std::shared_ptr<IReader> CreateFromFile(const QString& Filename);
  // Each loads the whole file at once. Binary and text open the existing file for reading with
  // exclusive sharing, held until the reader goes.
  static std::shared_ptr<IReader> CreateFromBinFile(const QString& Filename);
  static std::shared_ptr<IReader> CreateFromTextFile(const QString& Filename);
  static std::shared_ptr<IReader> CreateFromXMLFile(const QString& Filename);
};

class TWriterFactory {
 public:
  TWriterFactory() = delete;

  // The same as CreateFromBinStream.
  static std::shared_ptr<IWriter> CreateFromStream(TStream* Stream, bool OwnsStream);
  // A binary writer on Stream (not null); ownership as for the reader.
  static std::shared_ptr<IWriter> CreateFromBinStream(TStream* Stream, bool OwnsStream);
  // A text writer, which owns Stream (empty).
  static std::shared_ptr<IWriter> CreateFromTextStream(std::unique_ptr<TStream> Stream);
  static std::shared_ptr<IWriter> CreateFromFile(const QString& Filename);
  // Binary and text create the file (emptying an existing one) for writing with exclusive
  // sharing and write it through a 64 KiB block buffer; XML writes it only at Flush or when the
  // writer goes. Call the writer's Flush to see a write error (a full disk): the destructor
  // completes the file silently.
  static std::shared_ptr<IWriter> CreateFromBinFile(const QString& Filename);
  static std::shared_ptr<IWriter> CreateFromTextFile(const QString& Filename);
  static std::shared_ptr<IWriter> CreateFromXMLFile(const QString& Filename);
};

}  // namespace tovrin
