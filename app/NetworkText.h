#pragma once
// Text that came from the network, made safe to show in a line of the log: control characters,
// line and paragraph separators and the characters that reorder text on screen (bidirectional
// embeddings, overrides, isolates and marks) are written as escapes, so that a client name cannot
// break a line or make it read backwards. Everything else, Chinese included, stays as it is.

#include <QString>

// "\\" for a backslash, "\n", "\r", "\t", "\xHH" for other C0 controls and DEL, "\uHHHH" for C1
// controls and the separators and direction characters.
QString PrintableNetworkText(const QString& AText);
