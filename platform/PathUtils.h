#pragma once
// Path helpers of the platform. The path delimiter is "/".

#include <QChar>
#include <QString>

namespace tovrin {

inline constexpr QChar PathDelim = QLatin1Char('/');

QString IncludeTrailingPathDelimiter(const QString& path);
QString ExcludeTrailingPathDelimiter(const QString& path);
bool FileExists(const QString& path);       // a file, not a directory
bool DirectoryExists(const QString& path);
// Creates the directory with every missing parent; true when it exists afterwards.
bool ForceDirectories(const QString& path);
// The file name after the last delimiter, and its extension from the last dot ("" if none).
QString ExtractFileName(const QString& path);
QString ExtractFileExt(const QString& path);
// The directory part, with its trailing delimiter.
QString ExtractFilePath(const QString& path);

}  // namespace tovrin
