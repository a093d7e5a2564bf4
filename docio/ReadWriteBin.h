#pragma once
// The binary back-end: documents in a compact little-endian layout with no names and no tags.
//
//   Integer 4 bytes, Int64 8, Double 8 (IEEE 754), Boolean 1 (written 0 / 1, read non-zero).
//   String, UTF-16 mode: Integer N (code units), then 2*N bytes UTF-16LE.
//   String, ANSI mode:   Integer N, then N bytes, one per code unit (StringToANSI; read as
//                        Latin-1).
//   File header: a String.  String list: Integer C and C Strings.
//   Stream, blob: Integer S and S bytes.
//   Section: the head as a String, Integer B, then B bytes of content (items and sections).
//
// Item and section names are not stored. Positions and sizes are 32-bit in the layout, so a
// document must stay below 2 GiB.

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "docio/ReadWriteInterfaces.h"
#include "encoding/L_ReadSource.h"
#include "encoding/L_StringSlab.h"
#include "platform/Stream.h"

namespace tovrin {

class TBinReader : public IReader {
 public:
  // Reads from `Stream`, which must not be null. With OwnsStream the reader takes it over,
  // destroys it with itself and starts at position 0; otherwise the stream must outlive the
  // reader and reading starts at its current position. The stream's size bounds every read.
  TBinReader(TStream* Stream, bool OwnsStream);
  ~TBinReader() override;

  void ReadFileHeader(QString& Header) override;
  // Raises ERWFileTruncated when the recorded size reaches past the end of the stream (head
  // and size consumed, no section entered) and ERWBlockSizeMismatch when it is negative.
  void StartSection(QString& SectionHead, const QString& SectionName) override;
  // Recognises a head written in either mode and switches to ANSI mode when it was ANSI. On
  // false the position is unchanged and the reader in UTF-16 mode; an error while the head is
  // read restores the position too (ERWFileTruncated after a matching head does not).
  bool StartSectionANSISafe(const QString& ExpectedHeader, const QString& SectionName) override;
  // ERWBlockSizeMismatch unless at the section's end; EInvalidOp when no section is open.
  void EndSection() override;
  void SkipSection() override;
  // Consumes nothing, also when it raises (ERWBlockSizeMismatch at the section's end).
  void PeekSection(QString& SectionHead, QString& SectionName) override;
  bool ReachedEndOfSection() override;

  // Each read raises ERWBlockSizeMismatch when it starts at or past the end of the innermost
  // section, or when a stored length reaches past it, and ERWFileTruncated when the stream
  // ends inside a fixed-width value. Nothing is allocated before a length has been checked.
  // Strings of up to 128 code units share blocks of 2 KiB (TStringSlab): one that is kept
  // holds its block, so a caller that keeps a few texts long after the rest of the document is
  // gone squeezes them (QString::squeeze copies a text out of a shared block): one short label
  // in 100 kept holds some 50 times its own size until then. An empty one is the null string.
  void ReadString(QString& Value, const QString& Name) override;
  void ReadInteger(int32_t& Value, const QString& Name) override;
  void ReadInt64(int64_t& Value, const QString& Name) override;
  void ReadDouble(double& Value, const QString& Name) override;
  void ReadBoolean(bool& Value, const QString& Name) override;
  void ReadStringList(TStrings& Value, const QString& Name) override;
  void ReadStream(TStream& Value, const QString& Name) override;
  void ReadBlob(void* Value, int32_t Size, const QString& Name) override;

 private:
  int64_t Limit() const { return FSectionStack.back(); }
  // A fixed-width field whose start must lie before the limit.
  template <typename T>
  T ReadChecked();
  QString ReadStringIn(bool ANSI);
  void EnterSection();
  void CheckFits(int64_t count);

  std::vector<int64_t> FSectionStack;  // end of every open section; bottom: the stream's size
  TStream* FStream;
  TReadSource FSource;                    // reads FStream
  std::unique_ptr<TStream> FOwnedStream;  // set when the reader owns FStream
  bool FANSIStrings = false;
  QString FLastHead;   // the section head read last, handed out again while the text repeats
  TStringSlab FTexts;  // the short texts read, cut from shared blocks
};

class TBinWriter : public IWriter {
 public:
  // Writes to `Stream`, which must not be null and must seek backwards (section sizes are
  // filled in at EndSection). With OwnsStream the writer takes it over, destroys it with itself
  // and starts at position 0; otherwise it must outlive the writer and writing starts at its
  // current position. Stream errors (EWriteError) pass through.
  TBinWriter(TStream* Stream, bool OwnsStream);
  // Sections left open keep the size 0.
  ~TBinWriter() override;

  void WriteFileHeader(const QString& Header) override;
  void StartSection(const QString& SectionHead, const QString& SectionName) override;
  // EInvalidOp when no section is open.
  void EndSection() override;

  void WriteString(const QString& Value, const QString& Name) override;
  void WriteInteger(int32_t Value, const QString& Name) override;
  void WriteInt64(int64_t Value, const QString& Name) override;
  void WriteDouble(double Value, const QString& Name) override;
  void WriteBoolean(bool Value, const QString& Name) override;
  void WriteStringList(const TStrings& Value, const QString& Name) override;
  void WriteStream(TStream& Value, const QString& Name) override;
  void WriteBlob(const void* Value, int32_t Size, const QString& Name) override;
  // Applies to every later string, section head and file header.
  void SetANSI(bool bANSI) override;
  // Flushes the stream (a buffered one writes its block back); its errors pass through.
  void Flush() override;

 private:
  template <typename T>
  void WriteValue(T Value);
  void WriteText(const QString& Value);

  std::vector<int64_t> FSectionStack;  // position just after the size field of each open section
  TStream* FStream;
  std::unique_ptr<TStream> FOwnedStream;  // set when the writer owns FStream
  bool FANSIstrings = false;
};

}  // namespace tovrin
