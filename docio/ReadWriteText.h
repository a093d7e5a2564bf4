#pragma once
// The text back-end: one line per item, "name=value" ended by CR LF, UTF-16 little-endian
// without a byte-order mark, indented by two spaces per enclosing section. A section is framed:
//
//   StartSection=<SectionName>          at the enclosing depth
//     SectionId=<SectionHead>
//     EndSectionLine=<8 digits>         number of the EndSection line, patched on EndSection
//     ...content...
//   EndSection=<number of this line>
//
// Lines are numbered from 1, every line counted. An empty item name draws "Item<n>" from the
// current section's counter. String lists take <name>_Count and <name>_<i> lines, streams and
// blobs <name>_Size and <name>_Data (hexadecimal).
//
// A value that holds CR LF is continued: each CR LF of the value ends the line and the rest
// follows on a line of its own that begins with "=" (never indented). No other line begins with
// "=", since item names may hold neither "=" nor CR LF.

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "docio/ReadWriteInterfaces.h"
#include "platform/Stream.h"

namespace tovrin {

// One open section of the writer.
class TTextSectionWrite {
 public:
  explicit TTextSectionWrite(int64_t APosition) : FPosition(APosition) {}

  // Byte position at which the section's EndSectionLine line begins.
  int64_t Position() const { return FPosition; }
  void SetPosition(int64_t APosition) { FPosition = APosition; }
  // The automatic-name counter.
  int32_t LastCount() const { return FLastCount; }
  void IncLast() { ++FLastCount; }

 private:
  int64_t FPosition;
  int32_t FLastCount = 0;
};

// Writes to its stream line by line; Flush flushes the stream (a buffered one writes its block
// back). Stream errors pass through. Sections left open at destruction keep their EndSectionLine
// placeholder.
class TTextWriter : public IWriter {
 public:
  // Owns Stream (not null), which must be empty: line numbers count from the writer's first
  // line, and patches go to positions taken from the stream's size.
  explicit TTextWriter(std::unique_ptr<TStream> Stream);
  ~TTextWriter() override = default;

  // Item operations raise EInvalidOp when Name holds "=" or CR LF (such a line could not be
  // read back, or would forge other lines).
  void WriteFileHeader(const QString& Header) override;
  void StartSection(const QString& SectionHead, const QString& SectionName) override;
  // Raises EInvalidOp when no section is open, and EWriteError when the EndSection line would be
  // past line 99,999,999 (its number no longer fits the placeholder); the section stays open.
  void EndSection() override;
  void WriteString(const QString& Value, const QString& Name) override;
  void WriteInteger(int32_t Value, const QString& Name) override;
  void WriteInt64(int64_t Value, const QString& Name) override;
  // General format with the fewest digits that read back as the very same double, "." as
  // decimal separator whatever the regional one; "INF", "-INF", "NAN".
  void WriteDouble(double Value, const QString& Name) override;
  void WriteBoolean(bool Value, const QString& Name) override;
  void WriteStringList(const TStrings& Value, const QString& Name) override;
  void WriteStream(TStream& Value, const QString& Name) override;
  void WriteBlob(const void* Value, int32_t Size, const QString& Name) override;
  // Always raises EInvalidOp "TTextWriter.SetANSI - not supported".
  void SetANSI(bool bANSI) override;
  void Flush() override;

 private:
  QString ResolveName(const QString& Name);
  // Writes the indented line Name=Value and its CR LF; returns the number of CR LF pairs in
  // Value, each of which continues the value on a line of its own. The line passes through FLine
  // in pieces of kLinePiece characters at most: a value as large as the document is never copied
  // whole.
  int32_t PutLine(QStringView Name, QStringView Value);
  // Appends Text to FLine, first writing FLine out when both would exceed kLinePiece; a longer
  // Text goes to the stream as it stands.
  void Put(std::u16string_view Text);
  void WriteText(std::u16string_view Text);

  static constexpr size_t kLinePiece = size_t(1) << 16;
  void WriteLine(QStringView Name, QStringView Value);

  std::vector<TTextSectionWrite> FSectionStack;  // back() is the innermost; front() top level
  std::unique_ptr<TStream> FStream;
  int32_t FCurrentLine = 0;  // lines written so far
  std::u16string FLine;      // the line being written; kept to reuse its memory
};

// One open section of the reader.
struct TTextSectionRead {
  int32_t SectionEnd = 0;  // number of the EndSection line; bottom record: lines + 1
  int32_t Lastcount = 0;   // the automatic-name counter
};

// Reads from position 0 of its stream. A last line without CR LF is never used. Reads past the
// last line give the empty text without an error (a string reads empty, a boolean false, a
// double 0; an integer raises EConvertError). After an error the reader is not put back, except
// by PeekSection. Stream errors pass through.
class TTextReader : public IReader {
 public:
  // Owns AStream (not null). Counts the document's lines in a first pass over the whole stream.
  explicit TTextReader(std::unique_ptr<TStream> AStream);
  ~TTextReader() override = default;

  // Item reads raise ERWWrongItem "Wrong item read <Name>" when the next line carries another
  // name (compared without leading and trailing blanks and control characters).
  void ReadFileHeader(QString& Header) override;
  // Raises ERWToMuchElements when no line is left, ERWWrongItem naming "StartSection" when the
  // next line is no section, ERWWrongSection "Wrong section: <name found>" when the stored name
  // is not SectionName, EConvertError when the recorded end line is not a number.
  void StartSection(QString& SectionHead, const QString& SectionName) override;
  // Always raises EInvalidOp "TTextReader.StartSection - this version not implemented for
  // TTextReader".
  bool StartSectionANSISafe(const QString& ExpectedHeader, const QString& SectionName) override;
  // Leaves the section first, also when an error follows: ERWWrongItem naming "EndSection" when
  // items are left, ERWBlockSizeMismatch when the EndSection line is not the recorded one.
  // Raises EInvalidOp when no section is open.
  void EndSection() override;
  // Passes over the rest of the section, nested sections included, then does EndSection.
  // Raises EInvalidOp when no section is open.
  void SkipSection() override;
  // Reads the next StartSection and SectionId lines and puts the reader back, also when it
  // raises ERWWrongItem (the next line is no section). ERWToMuchElements when no line is left.
  void PeekSection(QString& SectionHead, QString& SectionName) override;
  bool ReachedEndOfSection() override;

  void ReadString(QString& Value, const QString& Name) override;
  // Decimal with an optional sign, blanks around it allowed; anything else (and a value out of
  // range) raises EConvertError.
  void ReadInteger(int32_t& Value, const QString& Name) override;
  void ReadInt64(int64_t& Value, const QString& Name) override;
  // The nearest double of a decimal text with "." as separator, or INF, -INF, NAN; a text that
  // is no number gives 0.
  void ReadDouble(double& Value, const QString& Name) override;
  // True exactly for "TRUE".
  void ReadBoolean(bool& Value, const QString& Name) override;
  // Raises ERWWrongItem naming the first missing string when the document ends before the
  // stored count of strings.
  void ReadStringList(TStrings& Value, const QString& Name) override;
  // Writes the stored bytes into Value from position 0 without truncating it; position 0 after.
  void ReadStream(TStream& Value, const QString& Name) override;
  // Raises ERWBlobSizeMismatch when the stored size is not Size or the stored data does not hold
  // exactly Size bytes; nothing is written at Value then.
  void ReadBlob(void* Value, int32_t Size, const QString& Name) override;

 private:
  static constexpr int32_t kBufferChars = 4096;

  struct TReadState {
    int64_t Position;
    std::array<char16_t, kBufferChars> Buffer;
    int32_t BufferPointer;
    int32_t BufferLength;
    int32_t CurrentLine;
  };

  bool Refill();
  void MarkBufferEmpty();
  bool ReadLine(std::u16string& Line);
  bool NextLineContinues();
  // The value of the next item line, which must be named Name; valid until the next read.
  QStringView ReadItemView(const QString& Name);
  QString ReadItemLine(const QString& Name);
  QString ResolveName(const QString& Name);
  bool AtEndOfDocument() const;
  void RequireOpenSection(const char* Operation) const;
  TReadState SaveState() const;
  void RestoreState(const TReadState& State);

  std::vector<TTextSectionRead> FSectionStack;  // back() is the innermost; front() the document
  std::unique_ptr<TStream> FStream;
  int32_t FCurrentLine = 0;  // lines consumed so far
  std::array<char16_t, kBufferChars> FBuffer{};
  int32_t FBufferPointer = 0;  // next unread character of FBuffer
  int32_t FBufferLength = 0;   // characters held from the last refill
  std::u16string FLine;        // the line last read; kept to reuse its memory
  std::u16string FValue;       // a value continued over several lines
};

}  // namespace tovrin
