/*
 * Hands the head of one appended line to the system journal as fields, and repeats its number, id
 * and hash in the message text so that syslog, which has no fields, still carries them.
 */
#include "audit/SystemJournal.h"

#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

namespace tovrin {

void SendToSystemJournal(const TAuditHead& AHead) {
  const QByteArray message = QStringLiteral("%1 %2 (record line %3, id %4, head %5)")
                                 .arg(AHead.Kind, AHead.Summary)
                                 .arg(AHead.Seq)
                                 .arg(AHead.Id, AHead.Head)
                                 .toUtf8();
  const QByteArray head = AHead.Head.toLatin1();
  const QByteArray id = AHead.Id.toUtf8();
  // The library reports success when no journal listens at all: look for its socket first.
  struct stat socket {};
  const bool journal =
      ::stat("/run/systemd/journal/socket", &socket) == 0 && S_ISSOCK(socket.st_mode);
  // A missing socket gives -1, the same sign as an error from sd_journal_send, which returns a
  // negative errno, so both cases fall through to syslog below.
  const int sent =
      !journal ? -1
               : sd_journal_send("MESSAGE=%s", message.constData(), "PRIORITY=%i", LOG_NOTICE,
                                 "SYSLOG_IDENTIFIER=tovrin-audit", "TOVRIN_AUDIT_SEQ=%lld",
                                 static_cast<long long>(AHead.Seq), "TOVRIN_AUDIT_ID=%s",
                                 id.constData(), "TOVRIN_AUDIT_HEAD=%s", head.constData(), nullptr);
  if (sent >= 0) return;
  openlog("tovrin-audit", LOG_PID | LOG_NDELAY, LOG_AUTHPRIV);
  syslog(LOG_NOTICE, "%s", message.constData());
  closelog();
}

}  // namespace tovrin
