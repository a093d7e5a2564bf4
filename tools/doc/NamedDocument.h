#pragma once
// The tree of a text or XML document as it stands in the file: sections with their heads and
// names, items with their names and value texts. These two forms carry names and values but no
// kinds; GuessSchema supplies the kinds a program most likely read.

#include <QByteArray>
#include <QString>
#include <vector>

#include "platform/Exceptions.h"
#include "tools/doc/DocSchema.h"

namespace tovrin {

struct TNamedNode {
  bool IsSection = false;
  QString Name;   // item name, or section name
  QString Head;   // sections: the head
  QString Value;  // items: the value text
  std::vector<TNamedNode> Children;
};

// A document that does not have the shape of its form; the message says what and where.
class EDocumentShape : public Exception {
  using Exception::Exception;
};

// Both parsers throw EDocumentShape, also for a document of more than MaxNodes items and
// sections (a node costs several times its text; see kDefaultMaxSchemaEntries).
//
// The text form: UTF-16LE lines ending in CR LF, "name=value", sections framed by StartSection,
// SectionId, EndSectionLine ... EndSection lines. Indentation is not checked (the reader trims
// it); the line numbers of the frames are left to the reader.
std::vector<TNamedNode> ParseTextDocument(const QByteArray& Bytes,
                                          size_t MaxNodes = kDefaultMaxSchemaEntries);
// The XML form: the children of the root element; an element with a "Description" attribute or
// with child elements is a section, any other an item whose value is its text. The DOM is built
// in Bytes' own memory (a copy is made only when Bytes shares it): move the bytes in when they
// are not needed after.
std::vector<TNamedNode> ParseXMLDocument(QByteArray Bytes,
                                         size_t MaxNodes = kDefaultMaxSchemaEntries);

// The schema whose reads match the tree, with kinds guessed from the texts: a FileId item first
// is the header; name_Count and name_0 ... is a string list; name_Size and name_Data of as many
// hexadecimal bytes is a stream; then TRUE or FALSE a boolean, a number that prints back as the
// same text an integer, int64 or double, anything else a string. Only texts that the writer
// would produce again from the guessed kind are given a kind other than string, so that a
// document converted through its guessed schema comes back unchanged.
TSchema GuessSchema(const std::vector<TNamedNode>& Nodes);

}  // namespace tovrin
