#include "support/PrintableText.h"

namespace tovrin {

namespace {

// The embeddings and overrides (U+202A..U+202E), the isolates (U+2066..U+2069) and the marks
// (U+061C, U+200E, U+200F): each can make what follows it show in another order than it was
// written.
bool IsBidiControl(char16_t u) {
  return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
         (u >= 0x2066 && u <= 0x2069);
}

}  // namespace

QString PrintableText(const QString& Text) {
  QString result;
  result.reserve(Text.size());
  for (const QChar c : Text) {
    const char16_t u = c.unicode();
    if (u == u'\\')
      result += QStringLiteral("\\\\");
    else if (u == u'\n')
      result += QStringLiteral("\\n");
    else if (u == u'\r')
      result += QStringLiteral("\\r");
    else if (u == u'\t')
      result += QStringLiteral("\\t");
    else if (u < 0x20 || u == 0x7F)
      result += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    else if ((u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029 || IsBidiControl(u))
      result += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
    else
      result += c;
  }
  return result;
}

}  // namespace tovrin
