#include "tools/ClientLog.h"

#include <unistd.h>

#include <QTime>

void ClientLog(const QString& Line) {
  const QByteArray text = (QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")) +
                           QStringLiteral(" tovrin-client: ") + Line + QLatin1Char('\n'))
                              .toUtf8();
  // One write per line keeps lines whole when several processes share the terminal.
  qsizetype done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.constData() + done, size_t(text.size() - done));
    if (n <= 0) return;
    done += n;
  }
}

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
    else if ((u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029)
      result += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
    else
      result += c;
  }
  return result;
}
