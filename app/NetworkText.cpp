/*
 * Rewrites a received text character by character, so that the result stays on one line and keeps
 * its reading order.
 */
#include "app/NetworkText.h"

namespace {

bool ReordersText(char16_t u) {
  return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
         (u >= 0x2066 && u <= 0x2069);
}

}  // namespace

QString PrintableNetworkText(const QString& AText) {
  QString result;
  result.reserve(AText.size());
  for (const QChar c : AText) {
    const char16_t u = c.unicode();
    // Doubling the backslash keeps the escapes unambiguous: a received backslash followed by n
    // becomes \\n, while a real line feed becomes \n.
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
    else if ((u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029 || ReordersText(u))
      result += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
    else
      result += c;
  }
  return result;
}
