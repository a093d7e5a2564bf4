#include "tests/ProcStat.h"

#include <unistd.h>

#include <QFile>
#include <QString>
#include <QStringList>

namespace tovrin {

namespace {

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fields 14 and 15 (utime, stime) of a stat file; the command name in parentheses may hold
// blanks, so the count starts after its closing parenthesis.
double StatCpuSeconds(const QString& path) {
  const QByteArray stat = ReadAll(path);
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0) return -1;
  const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
  // After the name, field 3 (state) is index 0, so utime (14) is index 11.
  if (fields.size() < 13) return -1;
  const double ticks = fields[11].toDouble() + fields[12].toDouble();
  return ticks / double(sysconf(_SC_CLK_TCK));
}

int64_t StatusValue(int64_t pid, const QByteArray& key) {
  for (const QByteArray& line : ReadAll(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
    if (!line.startsWith(key)) continue;
    const QList<QByteArray> parts = line.mid(key.size()).simplified().split(' ');
    bool ok = false;
    const int64_t value = parts.value(0).toLongLong(&ok);
    return ok ? value : -1;
  }
  return -1;
}

}  // namespace

double ThreadCpuSeconds(int64_t APid, int64_t ATid) {
  return StatCpuSeconds(QStringLiteral("/proc/%1/task/%2/stat").arg(APid).arg(ATid));
}

double ProcessCpuSeconds(int64_t APid) {
  return StatCpuSeconds(QStringLiteral("/proc/%1/stat").arg(APid));
}

int64_t ResidentKiB(int64_t APid) { return StatusValue(APid, "VmRSS:"); }

int64_t ThreadCount(int64_t APid) { return StatusValue(APid, "Threads:"); }

std::optional<TUdpSocketStat> UdpSocketStat(uint16_t APort) {
  // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
  // ref pointer drops; addresses and queues in hexadecimal.
  const QByteArray port = ':' + QByteArray::number(APort, 16).toUpper().rightJustified(4, '0');
  for (const QByteArray& line : ReadAll(QStringLiteral("/proc/net/udp")).split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 13 || !fields[1].endsWith(port)) continue;
    const QList<QByteArray> queues = fields[4].split(':');
    if (queues.size() != 2) continue;
    return TUdpSocketStat{queues[1].toLongLong(nullptr, 16), fields.last().toLongLong()};
  }
  return std::nullopt;
}

}  // namespace tovrin
