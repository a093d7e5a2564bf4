#pragma once
// Outside text (from the network, a file or the settings) made fit for one log line.

#include <QString>

namespace tovrin {

// A backslash and every control, line-separator or bidirectional-formatting character become
// escapes (\\, \n, \r, \t, \xNN, \uNNNN), so that the text can neither break the line, forge
// another one, nor reorder the line on screen.
QString PrintableText(const QString& Text);

}  // namespace tovrin
