#pragma once
// The two interfaces of the structured document library. A document is a file header followed
// by named, typed items grouped in sections that nest to any depth; it is read strictly in the
// order in which it was written (same kinds, same sections, same names where a back-end stores
// names). Every StartSection is matched by one EndSection (or, on reading, SkipSection).
//
// An empty Name stands for an automatic name in the back-ends that store names: "Item" and a
// per-section counter that starts at 0 on entry and is incremented before use.
//
// Readers and writers are handed out as std::shared_ptr; the back-end releases its stream (or
// closes its file) when the last reference goes. Failures raise the six document exceptions of
// ReadWriteExceptions.h or pass the platform's errors through unchanged.

#include <QString>
#include <QStringList>
#include <cstdint>

#include "platform/Stream.h"

namespace tovrin {

using TStrings = QStringList;

class IReader {
 public:
  virtual ~IReader() = default;

  virtual void ReadFileHeader(QString& Header) = 0;
  // Enters the next section; SectionHead receives its stored head. Back-ends that store names
  // raise ERWWrongSection when the stored name is not SectionName.
  virtual void StartSection(QString& SectionHead, const QString& SectionName) = 0;
  // Binary: enters the next section only when its head equals ExpectedHeader (ASCII letters
  // without regard to case), recognising a head written in ANSI mode and reading on in it; on
  // false the position is unchanged. XML: enters the section whatever its head and reports
  // whether it matched. Text: raises EInvalidOp.
  virtual bool StartSectionANSISafe(const QString& ExpectedHeader, const QString& SectionName) = 0;
  // Leaves the current section; binary and text raise ERWBlockSizeMismatch when it was not read
  // to its end (the binary reader then stays in the section, the text reader has left it).
  virtual void EndSection() = 0;
  // Leaves the current section, passing over whatever of it is still unread.
  virtual void SkipSection() = 0;
  // Reports the head and name of the next section without consuming anything. The binary
  // back-end stores no names and reports an empty one.
  virtual void PeekSection(QString& SectionHead, QString& SectionName) = 0;
  // True when nothing of the current section is left to read.
  virtual bool ReachedEndOfSection() = 0;

  virtual void ReadString(QString& Value, const QString& Name) = 0;
  virtual void ReadInteger(int32_t& Value, const QString& Name) = 0;
  virtual void ReadInt64(int64_t& Value, const QString& Name) = 0;
  virtual void ReadDouble(double& Value, const QString& Name) = 0;
  virtual void ReadBoolean(bool& Value, const QString& Name) = 0;
  // Clears Value, then appends the stored strings.
  virtual void ReadStringList(TStrings& Value, const QString& Name) = 0;
  // Writes the stored bytes into Value from position 0 and leaves it at position 0. The binary
  // back-end empties Value first; text and XML do not truncate it.
  virtual void ReadStream(TStream& Value, const QString& Name) = 0;
  // Fills Size bytes at Value (the caller's memory); raises ERWBlobSizeMismatch when the stored
  // size is not Size.
  virtual void ReadBlob(void* Value, int32_t Size, const QString& Name) = 0;
};

class IWriter {
 public:
  // Never throws; work left for destruction is done best-effort (see Flush).
  virtual ~IWriter() = default;

  virtual void WriteFileHeader(const QString& Header) = 0;
  // Opens a section inside the current one.
  virtual void StartSection(const QString& SectionHead, const QString& SectionName) = 0;
  // Closes the innermost open section.
  virtual void EndSection() = 0;

  virtual void WriteString(const QString& Value, const QString& Name) = 0;
  virtual void WriteInteger(int32_t Value, const QString& Name) = 0;
  virtual void WriteInt64(int64_t Value, const QString& Name) = 0;
  virtual void WriteDouble(double Value, const QString& Name) = 0;
  virtual void WriteBoolean(bool Value, const QString& Name) = 0;
  // All strings of the list, in list order.
  virtual void WriteStringList(const TStrings& Value, const QString& Name) = 0;
  // The whole of Value from position 0; Value's position is moved.
  virtual void WriteStream(TStream& Value, const QString& Name) = 0;
  // Size bytes at Value.
  virtual void WriteBlob(const void* Value, int32_t Size, const QString& Name) = 0;
  // Binary: later strings, heads and headers are stored one byte per character. Text and XML
  // raise EInvalidOp.
  virtual void SetANSI(bool bANSI) = 0;

  // Completes the stored document now and raises the platform's error when that fails: the XML
  // writer saves its file here, the binary and text writers flush their stream (a file of the
  // factories is buffered, so a full disk shows here). The destructor repeats the work
  // best-effort and silently.
  virtual void Flush() {}
};

}  // namespace tovrin
