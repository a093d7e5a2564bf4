/*
 * Turns a shell pattern into a regular expression, character by character, and anchors it so that
 * it must match the whole text. For example "node[!0-3]" becomes "node[^0-3]", and "a.b" becomes
 * "a\.b".
 */
#include "support/ShellGlob.h"

namespace tovrin {

QRegularExpression ShellGlob(const QString& APattern, Qt::CaseSensitivity ACase) {
  QString regex;
  regex.reserve(APattern.size() * 2 + 8);
  for (qsizetype i = 0; i < APattern.size(); ++i) {
    const QChar c = APattern[i];
    if (c == QLatin1Char('*')) {
      regex += QStringLiteral(".*");
    } else if (c == QLatin1Char('?')) {
      regex += QLatin1Char('.');
    } else if (c == QLatin1Char('[')) {
      qsizetype end = i + 1;
      if (end < APattern.size() && APattern[end] == QLatin1Char('!')) ++end;
      // A "]" right after "[" or "[!" is a member and does not close the set. In "a[]]b" the
      // search for the end therefore starts at index 3, and the set is "]".
      if (end < APattern.size() && APattern[end] == QLatin1Char(']')) ++end;
      end = APattern.indexOf(QLatin1Char(']'), end);
      if (end < 0) {
        regex += QStringLiteral("\\[");
        continue;
      }
      QString set = APattern.mid(i + 1, end - i - 1);
      const bool negated = set.startsWith(QLatin1Char('!'));
      if (negated) set.remove(0, 1);
      regex += negated ? QStringLiteral("[^") : QStringLiteral("[");
      // "-" stays unescaped so that ranges work, and a "]" can only come first, where the
      // expression takes it literally.
      for (const QChar member : set)
        regex +=
            member == QLatin1Char('\\') || member == QLatin1Char('^') || member == QLatin1Char('[')
                ? QString(QLatin1Char('\\')) + member
                : QString(member);
      regex += QLatin1Char(']');
      i = end;
    } else {
      regex += QRegularExpression::escape(QString(c));
    }
  }
  return QRegularExpression(QRegularExpression::anchoredPattern(regex),
                            ACase == Qt::CaseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                                         : QRegularExpression::NoPatternOption);
}

}  // namespace tovrin
