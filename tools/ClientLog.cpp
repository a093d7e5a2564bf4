#include "tools/ClientLog.h"

#include <unistd.h>

#include <QTime>

namespace tovrin {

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

}  // namespace tovrin
