#pragma once
// The XML back-end of the structured document library. Sections are elements named after their
// head with an attribute "Description" holding their name; items are elements named after the
// item, holding the value as text; string lists, streams and blobs are several such elements.
// The writer's root element is "Model"; the reader takes any root element. The whole document
// is held in memory.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "docio/ReadWriteInterfaces.h"
#include "encoding/L_StringSlab.h"

namespace tovrin {

class TXMLReader : public IReader {
 public:
  // Loads the whole file. Throws EFOpenError when it cannot be opened and EReadError (naming the
  // parser's status and byte offset) when it is not well-formed XML with a root element.
  explicit TXMLReader(const QString& AFilename);

  void ReadFileHeader(QString& Header) override;
  // No element left raises ERWToMuchElements. A wrong name raises ERWWrongSection with
  // SectionName after the section is entered. A missing "Description" counts as "".
  void StartSection(QString& SectionHead, const QString& SectionName) override;
  // Enters the next section whatever its head; true when the head equals ExpectedHeader exactly.
  bool StartSectionANSISafe(const QString& ExpectedHeader, const QString& SectionName) override;
  // EndSection and SkipSection pass over what is unread. Outside any section: EInvalidOp.
  void EndSection() override;
  void SkipSection() override;
  // No element left raises ERWToMuchElements.
  void PeekSection(QString& SectionHead, QString& SectionName) override;
  bool ReachedEndOfSection() override;

  // Item reads raise ERWToMuchElements when the section has no element left and ERWWrongItem
  // (with the expected name) when the next element is named otherwise; the output keeps its old
  // value then. Short texts share blocks of 2 KiB as the binary reader's do (TStringSlab; its
  // ReadString says what that means for a caller that keeps a few). Integers are decimal with an
  // optional sign (blanks around are allowed); other texts raise EConvertError. Doubles read as the
  // nearest double of the text (or INF, -INF, NAN); texts that do not parse read as 0.
  void ReadString(QString& Value, const QString& Name) override;
  void ReadInteger(int32_t& Value, const QString& Name) override;
  void ReadInt64(int64_t& Value, const QString& Name) override;
  void ReadDouble(double& Value, const QString& Name) override;
  void ReadBoolean(bool& Value, const QString& Name) override;
  // Value is replaced only when the whole list was read.
  void ReadStringList(TStrings& Value, const QString& Name) override;
  void ReadStream(TStream& Value, const QString& Name) override;
  // Raises ERWBlobSizeMismatch, writing nothing at Value, when the stored size or the length of
  // the stored data is not Size.
  void ReadBlob(void* Value, int32_t Size, const QString& Name) override;

 private:
  // Name, or the next automatic name when it is empty; valid until the next call.
  const QString& ResolveName(const QString& Name);
  // The next element of the current section, or an empty handle.
  pugi::xml_node NextElement();
  // The next element, which must be named Name; moves past it.
  pugi::xml_node TakeItem(const QString& Name);
  // The text of TakeItem's element.
  QString ReadItem(const QString& Name);
  // A text child's UTF-8 value as text.
  QString PlainString(const char* AUtf8);
  int64_t ReadInteger64(const QString& Name, int64_t Min, int64_t Max);
  void LeaveSection(const char* Operation);

  // pugixml keeps children as a linked list, so the position within a section is the next
  // child node to look at (an empty handle past the last) rather than an index.
  std::vector<int64_t> FSectionStack;
  std::vector<pugi::xml_node> FSubElementStack;
  QByteArray FText;  // the file's bytes; a document parsed in place points into them
  pugi::xml_document FDocument;
  pugi::xml_node FCurrentElement;
  int64_t FItemNameCounter = 0;
  QString FAutomaticName;
  pugi::xml_node FCurrentSubelement;
  TStringSlab FTexts;  // short ASCII texts read, cut from shared blocks
};

class TXMLWriter : public IWriter {
 public:
  // Touches no file; the document is saved to AFilename by Flush or at destruction.
  explicit TXMLWriter(const QString& AFilename);
  // Saves best-effort and silently unless nothing changed since a successful Flush.
  ~TXMLWriter() override;

  // Names must be valid XML names and texts (values, headers, section names) may hold only
  // characters XML can store; otherwise EConvertError is raised and nothing is written.
  void WriteFileHeader(const QString& Header) override;
  void StartSection(const QString& SectionHead, const QString& SectionName) override;
  // Outside any section: EInvalidOp.
  void EndSection() override;
  void WriteString(const QString& Value, const QString& Name) override;
  void WriteInteger(int32_t Value, const QString& Name) override;
  void WriteInt64(int64_t Value, const QString& Name) override;
  // The fewest digits that read back as the very same double, "." as separator; "INF", "NAN".
  void WriteDouble(double Value, const QString& Name) override;
  void WriteBoolean(bool Value, const QString& Name) override;
  void WriteStringList(const TStrings& Value, const QString& Name) override;
  void WriteStream(TStream& Value, const QString& Name) override;
  void WriteBlob(const void* Value, int32_t Size, const QString& Name) override;
  // Always raises EInvalidOp "TXMLWriter.SetANSI - ot supported".
  void SetANSI(bool bANSI) override;
  // Saves the document, replacing the file atomically (a temporary file beside it, then a
  // rename), so a failure leaves an existing file as it was; raises EFCreateError then.
  void Flush() override;

 private:
  QString ResolveName(const QString& Name);
  // Checks Text, resolves and checks Name, then appends the item.
  void WriteValue(const char* Operation, const QString& Text, const QString& Name);
  // Resolves and checks Name, then appends the item with Text, which needs no check.
  void WriteASCII(const char* Operation, std::string_view Text, const QString& Name);
  // Appends an element with the already checked Name and Value.
  void AppendItem(const QString& Name, const QString& Value);
  void AppendItemUtf8(const QString& Name, std::string_view Value);

  std::vector<int64_t> FSectionStack;
  QString FFilename;
  int64_t FItemNameCounter = 0;
  pugi::xml_document FDocument;
  pugi::xml_node FCurrentNode;
  bool FSaved = false;  // nothing changed since the last successful save
  std::string FName;    // UTF-8 of the element name and text being appended; kept to reuse
  std::string FText;    // their memory
};

}  // namespace tovrin
