/*
 * Turns schema text into a tree of entries and such a tree back into text. ParseSchema cuts the
 * text into lines, SplitWords cuts a line into words, ParseStatement makes one entry of them, and
 * the indentation decides whose child the entry becomes. FormatSchema walks the tree depth first
 * and quotes words with SchemaWord, by the same rule for bare words that SplitWords reads by. Both
 * directions share one keyword table, and a malformed line ends the parse with ESchemaError.
 */
#include "tools/doc/DocSchema.h"

#include <array>
#include <optional>
#include <utility>

namespace tovrin {

namespace {

// Searched by word when parsing and by kind when writing, so a new kind needs one row here to work
// both ways.
constexpr std::array<std::pair<TSchemaKind, const char*>, 11> kKeywords{{
    {TSchemaKind::Header, "header"},
    {TSchemaKind::Section, "section"},
    {TSchemaKind::AnsiSection, "ansi"},
    {TSchemaKind::Integer, "integer"},
    {TSchemaKind::Int64, "int64"},
    {TSchemaKind::Double, "double"},
    {TSchemaKind::Boolean, "boolean"},
    {TSchemaKind::String, "string"},
    {TSchemaKind::Strings, "strings"},
    {TSchemaKind::Stream, "stream"},
    {TSchemaKind::Blob, "blob"},
}};

// The comparison is exact, case included: "Integer" is no keyword.
std::optional<TSchemaKind> KindOfKeyword(const QString& Word) {
  for (const auto& [kind, word] : kKeywords)
    if (Word == QLatin1String(word)) return kind;
  return std::nullopt;
}

bool IsBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// A backslash does not end a bare word: a\b is read as it stands, and escapes count only inside
// quotes.
bool EndsBareWord(QChar c) { return IsBlank(c) || c == QLatin1Char('"') || c == QLatin1Char('#'); }

struct TWord {
  QString Text;
  // Tells "" from a missing word and lets a quoted keyword or size be refused, although the quotes
  // are gone from Text.
  bool Quoted = false;
};

// The words of one line after its indentation, up to a comment.
std::vector<TWord> SplitWords(QStringView Line, int LineNumber) {
  std::vector<TWord> words;
  qsizetype i = 0;
  while (i < Line.size()) {
    if (IsBlank(Line[i])) {
      ++i;
      continue;
    }
    // Tested between words only, so a # inside quotes is text. A bare word stops at #, so A#x is
    // the word A and a comment.
    if (Line[i] == QLatin1Char('#')) break;
    TWord word;
    if (Line[i] == QLatin1Char('"')) {
      word.Quoted = true;
      ++i;
      bool closed = false;
      while (i < Line.size()) {
        const QChar c = Line[i++];
        if (c == QLatin1Char('"')) {
          closed = true;
          break;
        }
        if (c == QLatin1Char('\\')) {
          // The end of the line is tested first, so a backslash as its last character is refused
          // without reading past it.
          if (i == Line.size() || (Line[i] != QLatin1Char('"') && Line[i] != QLatin1Char('\\')))
            throw ESchemaError(LineNumber, QStringLiteral("only \\\" and \\\\ may follow a \\"));
          word.Text += Line[i++];
          continue;
        }
        word.Text += c;
      }
      if (!closed) throw ESchemaError(LineNumber, QStringLiteral("a quoted word is not closed"));
      // Without this, "a"b would count as two words. A comment may follow the closing quote
      // directly.
      if (i < Line.size() && !IsBlank(Line[i]) && Line[i] != QLatin1Char('#'))
        throw ESchemaError(LineNumber, QStringLiteral("a blank must follow a quoted word"));
    } else {
      const qsizetype start = i;
      while (i < Line.size() && !EndsBareWord(Line[i])) ++i;
      word.Text = Line.mid(start, i - start).toString();
      if (i < Line.size() && Line[i] == QLatin1Char('"'))
        throw ESchemaError(LineNumber, QStringLiteral("a quotation mark inside a word"));
    }
    words.push_back(std::move(word));
  }
  return words;
}

int32_t ParseBlobSize(const TWord& Word, int LineNumber) {
  bool ok = false;
  // Parsed in 64 bits, so 2147483648 arrives whole and fails the range test instead of wrapping to
  // a negative size. toLongLong accepts a leading plus, hence the separate test for it.
  const qlonglong size = Word.Text.toLongLong(&ok, 10);
  if (Word.Quoted || !ok || size < 0 || size > INT32_MAX || Word.Text.startsWith(QLatin1Char('+')))
    throw ESchemaError(
        LineNumber,
        QStringLiteral("blob needs a size from 0 to 2147483647, not \"%1\"").arg(Word.Text));
  return int32_t(size);
}

// Words must not be empty; ParseSchema skips blank and comment lines before it calls this.
TSchemaEntry ParseStatement(const std::vector<TWord>& Words, int LineNumber) {
  if (Words.front().Quoted)
    throw ESchemaError(LineNumber,
                       QStringLiteral("a line must begin with a keyword, not a quoted word"));
  const std::optional<TSchemaKind> kind = KindOfKeyword(Words.front().Text);
  if (!kind)
    throw ESchemaError(LineNumber,
                       QStringLiteral("unknown keyword \"%1\"; expected header, section, ansi, "
                                      "integer, int64, double, boolean, string, strings, stream "
                                      "or blob")
                           .arg(Words.front().Text));
  TSchemaEntry entry;
  entry.Kind = *kind;
  entry.Line = LineNumber;
  // Index of the first word not yet used: 1 after the keyword, 2 once a head or a size has been
  // taken.
  size_t next = 1;
  if (entry.Kind == TSchemaKind::AnsiSection) {
    if (Words.size() < 2)
      throw ESchemaError(LineNumber, QStringLiteral("ansi needs the head it expects"));
    entry.Head = Words[next++].Text;
  } else if (entry.Kind == TSchemaKind::Blob) {
    if (Words.size() < 2) throw ESchemaError(LineNumber, QStringLiteral("blob needs its size"));
    entry.BlobSize = ParseBlobSize(Words[next++], LineNumber);
  }
  // A header has no name; the other kinds may have one more word. For "ansi H N extra" next is 2
  // and allowed is 3, so four words are refused.
  const size_t allowed = entry.Kind == TSchemaKind::Header ? next : next + 1;
  if (Words.size() > allowed)
    throw ESchemaError(LineNumber,
                       QStringLiteral("too many words after %1").arg(Words.front().Text));
  if (next < Words.size()) entry.Name = Words[next].Text;
  return entry;
}

}  // namespace

ESchemaError::ESchemaError(int Line, const QString& Reason)
    : Exception(QStringLiteral("line %1: %2").arg(Line).arg(Reason)), FLine(Line) {}

TSchema ParseSchema(const QString& Text, size_t MaxEntries) {
  TSchema schema;
  // The open sections, innermost last; a statement at level L goes into open[L - 1].
  std::vector<TSchemaEntry*> open;
  // A section is not put on the stack when it is read, but when a deeper line follows it. A
  // section without content thus needs no closing.
  bool lastWasSection = false;
  size_t entries = 0;
  // Lines are views into Text: a copy of every line would cost more than the text itself.
  qsizetype start = 0;
  // With a final newline the loop visits one more, empty line, which is skipped; without one, the
  // last line still ends at the end of the text.
  for (int lineNumber = 1; start <= Text.size(); ++lineNumber) {
    qsizetype end = Text.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = Text.size();
    QStringView line = QStringView(Text).mid(start, end - start);
    start = end + 1;
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    qsizetype spaces = 0;
    while (spaces < line.size() && line[spaces] == QLatin1Char(' ')) ++spaces;
    // Split before the indentation is judged, so blank and comment lines pass at whatever
    // indentation they have.
    const std::vector<TWord> words = SplitWords(line.mid(spaces), lineNumber);
    if (words.empty()) continue;
    // SplitWords skips tabs as blanks, so one after the leading spaces has to be caught here. The
    // index is valid because the line has a word.
    if (line[spaces] == QLatin1Char('\t'))
      throw ESchemaError(lineNumber,
                         QStringLiteral("a tab in the indentation; indent by two spaces"));
    if (spaces % 2 != 0)
      throw ESchemaError(lineNumber, QStringLiteral("an odd indentation; indent by two spaces"));
    const size_t level = size_t(spaces / 2);
    // After a top-level "section A" the stack is empty and level 1 is allowed; after its first
    // item the stack holds A and level 1 is still the deepest.
    const size_t deepest = open.size() + (lastWasSection ? 1 : 0);
    if (level > deepest)
      throw ESchemaError(lineNumber,
                         QStringLiteral("indented deeper than a section's content (level %1, at "
                                        "most %2 here)")
                             .arg(level)
                             .arg(deepest));
    if (++entries > MaxEntries)
      throw ESchemaError(lineNumber, QStringLiteral("more than %1 statements (--max-entries "
                                                    "raises the limit)")
                                         .arg(MaxEntries));
    TSchemaEntry entry = ParseStatement(words, lineNumber);
    if (level == open.size() + 1) {
      // The line opens the content of the section just before it.
      std::vector<TSchemaEntry>& siblings = open.empty() ? schema : open.back()->Children;
      // The depth test above lets this level through only right after a section, so the last
      // sibling is that section.
      open.push_back(&siblings.back());
    }
    // Must come before push_back: a growing vector may move its entries, and the pointers into
    // this one are just those dropped here. The sections that stay open lie in vectors that do not
    // change.
    open.resize(level);
    std::vector<TSchemaEntry>& siblings = open.empty() ? schema : open.back()->Children;
    lastWasSection = entry.IsSection();
    siblings.push_back(std::move(entry));
  }
  return schema;
}

QString SchemaKeyword(TSchemaKind Kind) {
  for (const auto& [kind, word] : kKeywords)
    if (kind == Kind) return QLatin1String(word);
  return QString();
}

QString SchemaWord(const QString& Name) {
  // An empty name is written as "", which reads back as an empty word.
  bool bare = !Name.isEmpty();
  for (QChar c : Name)
    if (EndsBareWord(c) || c == QLatin1Char('\\') || c == QLatin1Char('\r') ||
        c == QLatin1Char('\n'))
      bare = false;
  if (bare) return Name;
  QString quoted = QStringLiteral("\"");
  for (QChar c : Name) {
    if (c == QLatin1Char('"') || c == QLatin1Char('\\')) quoted += QLatin1Char('\\');
    quoted += c;
  }
  return quoted + QLatin1Char('"');
}

namespace {

void WriteWord(QTextStream& Out, const QString& Name) { WriteInPieces(Out, SchemaWord(Name)); }

void FormatEntries(const std::vector<TSchemaEntry>& Entries, int Level, QTextStream& Out) {
  for (const TSchemaEntry& e : Entries) {
    Out << QString(2 * Level, QLatin1Char(' ')) << SchemaKeyword(e.Kind);
    if (e.Kind == TSchemaKind::AnsiSection) {
      Out << ' ';
      // Written even when empty, since the parser takes the first word after ansi as the head and
      // would otherwise read the name as one.
      WriteWord(Out, e.Head);
    }
    if (e.Kind == TSchemaKind::Blob) Out << ' ' << e.BlobSize;
    if (!e.Name.isEmpty()) {
      Out << ' ';
      WriteWord(Out, e.Name);
    }
    Out << '\n';
    FormatEntries(e.Children, Level + 1, Out);
  }
}

}  // namespace

void WriteInPieces(QTextStream& Out, QStringView Text) {
  constexpr qsizetype kPiece = 64 * 1024;
  // mid stops at the end of the text, so 100000 characters go out as 65536 and 34464, and an empty
  // text writes nothing.
  for (qsizetype done = 0; done < Text.size(); done += kPiece) Out << Text.mid(done, kPiece);
}

void FormatSchema(const TSchema& Schema, QTextStream& Out) { FormatEntries(Schema, 0, Out); }

QString FormatSchema(const TSchema& Schema) {
  QString text;
  QTextStream out(&text);
  FormatSchema(Schema, out);
  out.flush();
  return text;
}

}  // namespace tovrin
