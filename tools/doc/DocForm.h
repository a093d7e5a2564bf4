#pragma once
// The three forms of a structured document and how tovrin-doc picks one for a file.

#include <QString>
#include <optional>

namespace tovrin {

enum class TDocForm { Bin, Text, XML };

// "bin", "text" or "xml"; nothing for any other word.
std::optional<TDocForm> FormFromName(const QString& Name);
QString FormName(TDocForm Form);
// The document factories' choice by extension: ".TXT" text, ".XML" XML (ASCII letters without
// regard to case), anything else binary. Kept beside the factories' own table because the
// tool must know the form before it opens anything; a test holds the two together.
TDocForm FormOfFile(const QString& Path);

}  // namespace tovrin
