#pragma once
// The file format of the settings key (TRegistryKey), registered with QSettings.
//
// A file is UTF-8 text of "[Section]" lines and "name=value" lines; lines that begin with ";" or
// "#" are comments. A key "A/B/C" is the line "B\C=..." in section "[A]"; a key without a group
// lies in "[General]" (a group named General is written "[%General]"); other characters than
// letters, digits, "_", "-" and "." are written %XX or %UXXXX in names.
//
// A value is the text it is: after "=" and without the blanks around it, everything up to the
// end of the line, commas, semicolons and quotes included. Two forms exist for what plain text
// cannot hold, and are what QSettings' own INI writer produced, so that older files read the
// same:
// - A value in double quotes is the text between them; blanks at either end are kept.
// - In either form a backslash starts an escape: \\ \" \a \b \f \n \r \t \v, \0 followed by
//   octal digits, \x followed by up to four hexadecimal digits (one UTF-16 code unit). A
//   backslash that starts no escape stands for itself (C:\Queue reads as written).
// - An unquoted value that begins with "@@" stands for the text after the first "@".
// What the file cannot hold as a text (an unterminated quote, something after the closing
// quote, a "@Type(...)" value of another program, bytes that are not UTF-8) is kept as a
// QByteArray with the value as it stands: reading it as a text is an error for that key alone,
// and writing the file puts it back as it was. Comments and lines without "=" are not kept.
//
// The writer quotes only texts that need it (blanks at either end, a leading quote or "@") and
// escapes backslashes, control characters, U+FEFF (which a decoder would take for a byte order
// mark at a value's start) and lone surrogates, so every text reads back as it was written.

#include <QIODevice>
#include <QSettings>

namespace tovrin {

// The registered format; the first call registers it (extension "conf", case-sensitive keys).
QSettings::Format TovrinSettingsFormat();

// The format's two functions, as QSettings calls them. Reading never fails: what it cannot read
// is kept as described above. Writing fails only when the device does.
bool ReadSettingsFile(QIODevice& ADevice, QSettings::SettingsMap& AMap);
bool WriteSettingsFile(QIODevice& ADevice, const QSettings::SettingsMap& AMap);

}  // namespace tovrin
