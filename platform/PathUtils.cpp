/*
 * Splits and joins paths as plain text; only the existence checks and ForceDirectories ask the
 * file system. ExtractFilePath and ExtractFileName cut at the same last delimiter, so their
 * results joined give back the input.
 */
#include "platform/PathUtils.h"

#include <QDir>
#include <QFileInfo>

namespace tovrin {

QString IncludeTrailingPathDelimiter(const QString& path) {
  return path.endsWith(PathDelim) ? path : path + PathDelim;
}

QString ExcludeTrailingPathDelimiter(const QString& path) {
  QString result = path;
  // The size check keeps the root "/" whole, while "/a/" becomes "/a".
  if (result.size() > 1 && result.endsWith(PathDelim)) result.chop(1);
  return result;
}

bool FileExists(const QString& path) {
  const QFileInfo info(path);
  return info.exists() && !info.isDir();
}

bool DirectoryExists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

bool ForceDirectories(const QString& path) {
  if (path.isEmpty()) return false;
  return DirectoryExists(path) || QDir().mkpath(path);
}

QString ExtractFileName(const QString& path) { return path.mid(path.lastIndexOf(PathDelim) + 1); }

QString ExtractFileExt(const QString& path) {
  // Taking the name first keeps a dot in a directory out of it.
  const QString name = ExtractFileName(path);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot);
}

QString ExtractFilePath(const QString& path) { return path.left(path.lastIndexOf(PathDelim) + 1); }

}  // namespace tovrin
