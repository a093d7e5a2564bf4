#pragma once
// The client's log: one line per event on standard error, in English, stamped with the time.

#include <QString>

// Writes "hh:mm:ss.zzz tovrin-client: <Line>" and a line break with one write; never throws.
void ClientLog(const QString& Line);

// Outside text made fit for one log line: a backslash and every control or line-separator
// character become escapes (\\, \n, \r, \t, \xNN, \uNNNN), so that it can neither break the
// line nor forge another one.
QString PrintableText(const QString& Text);
