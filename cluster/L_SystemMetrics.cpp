#include "cluster/L_SystemMetrics.h"

#include <sched.h>
#include <sys/utsname.h>

#include <QDir>
#include <QFile>
#include <QList>
#include <algorithm>
#include <bit>

#include "platform/Environment.h"
#include "platform/PathUtils.h"

namespace tovrin {

namespace {

// A file that cannot be opened looks like an empty one to the callers.
QByteArray ReadSmallFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // Files under /proc and /sys report size 0: read to the end.
  return file.readAll();
}

// The value after the colon of the first "key : value" line with that key (/proc/cpuinfo and
// /proc/meminfo both use this form); empty when no line has it.
QByteArray ColonValue(const QByteArray& content, const QByteArray& key) {
  for (const QByteArray& line : content.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    // Keys are trimmed because /proc/cpuinfo pads them before the colon. A line without a colon
    // gives -1 and is skipped; only the first colon splits, so later ones stay in the value.
    if (colon > 0 && line.left(colon).trimmed() == key) return line.mid(colon + 1).trimmed();
  }
  return {};
}

// The value looks like "16384256 kB": the part before the space is taken and divided by 1024,
// giving 16000 with the remainder dropped. A missing key leaves an empty text, which fails to
// convert and gives 0.
int64_t MemInfoMiB(const QByteArray& key) {
  const QByteArray value = ColonValue(ReadSmallFile(QStringLiteral("/proc/meminfo")), key);
  bool ok = false;
  const qint64 kiB = value.split(' ').value(0).toLongLong(&ok);
  return ok ? kiB / 1024 : 0;
}

// Names in the loader cache end with a zero byte. Including it in the search keeps "libGL.so.1"
// from matching the start of a longer name such as "libGL.so.1.7.0".
bool LibraryInCache(const QByteArray& name) {
  QByteArray needle = name;
  needle.append('\0');
  return ReadSmallFile(QStringLiteral("/etc/ld.so.cache")).contains(needle);
}

}  // namespace

QString TSystemMetrics::ProcessorName() const {
  const QByteArray value = ColonValue(ReadSmallFile(QStringLiteral("/proc/cpuinfo")), "model name");
  return value.isEmpty() ? QStringLiteral("<Unknown>") : QString::fromUtf8(value);
}

double TSystemMetrics::CPUspeed() const {
  bool ok = false;
  // This file holds kHz, so 3600000 becomes 3600. It is absent where the system offers no
  // frequency scaling, and then /proc/cpuinfo is asked.
  const double kHz =
      ReadSmallFile(QStringLiteral("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"))
          .trimmed()
          .toDouble(&ok);
  if (ok && kHz > 0) return kHz / 1000.0;
  const double mHz =
      ColonValue(ReadSmallFile(QStringLiteral("/proc/cpuinfo")), "cpu MHz").toDouble(&ok);
  return ok && mHz > 0 ? mHz : 0.0;
}

QString TSystemMetrics::OSVersion() const {
  QByteArray osRelease = ReadSmallFile(QStringLiteral("/etc/os-release"));
  if (osRelease.isEmpty()) osRelease = ReadSmallFile(QStringLiteral("/usr/lib/os-release"));
  utsname names{};
  const QString kernel = uname(&names) == 0 ? QString::fromUtf8(names.release) : QString();
  return ComposeOSVersion(OsReleaseValue(osRelease, "PRETTY_NAME"), kernel);
}

int32_t TSystemMetrics::NrOfCPUs() const { return LeadingCPUCount(SystemAffinityMask()); }

int64_t TSystemMetrics::TotalMemory() const { return MemInfoMiB("MemTotal"); }

int64_t TSystemMetrics::FreeMemory() const { return MemInfoMiB("MemAvailable"); }

bool TSystemMetrics::SupportsOpenGL() const {
  const QString library = QStringLiteral("libGL.so.1");
  // The directories are tried first, then the loader cache, which also knows libraries in other
  // configured directories.
  QStringList dirs =
      EnvironmentVariable("LD_LIBRARY_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
  dirs << QStringLiteral("/lib") << QStringLiteral("/usr/lib") << QStringLiteral("/lib64")
       << QStringLiteral("/usr/lib64");
  for (const QString& dir : dirs)
    if (FileExists(IncludeTrailingPathDelimiter(dir) + library)) return true;
  return LibraryInCache(library.toLatin1());
}

bool TSystemMetrics::HardwareSupportsOpenGL() const {
  if (!SupportsOpenGL()) return false;
  // Render nodes are device files, which entryList leaves out without QDir::System. A missing
  // /dev/dri gives an empty list and so false.
  return !QDir(QStringLiteral("/dev/dri"))
              .entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files)
              .isEmpty();
}

int32_t TSystemMetrics::NrOfColors() const { return ColorCount(24, 1); }

uint32_t ProcessAffinityMask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  uint32_t mask = 0;
  // The loop ends at 32 because the mask has no more bits and a wider shift would be undefined.
  for (int cpu = 0; cpu < 32; ++cpu)
    if (CPU_ISSET(cpu, &set)) mask |= uint32_t(1) << cpu;
  return mask;
}

uint32_t SystemAffinityMask() {
  const QByteArray online = ReadSmallFile(QStringLiteral("/sys/devices/system/cpu/online"));
  const uint32_t mask = CpuListMask(online);
  // No online processor can be read from an empty or unparsable list, so 0 means "ask the process
  // instead".
  return mask != 0 ? mask : ProcessAffinityMask();
}

// "0-3,6" gives 0b1001111. A malformed part is skipped and the others still count.
uint32_t CpuListMask(const QByteArray& list) {
  uint32_t mask = 0;
  for (const QByteArray& range : list.trimmed().split(',')) {
    const QList<QByteArray> ends = range.split('-');
    bool firstOk = false;
    bool lastOk = false;
    const int first = ends.value(0).trimmed().toInt(&firstOk);
    const int last = ends.size() > 1 ? ends.value(1).trimmed().toInt(&lastOk) : first;
    if (!firstOk || (ends.size() > 1 && !lastOk) || ends.size() > 2) continue;
    // Clamping to 0..31 keeps the shift valid: "0-63" sets all 32 bits, "32-63" none.
    for (int cpu = std::max(first, 0); cpu <= std::min(last, 31); ++cpu) mask |= uint32_t(1) << cpu;
  }
  return mask;
}

int32_t LeadingCPUCount(uint32_t mask) { return std::countr_one(mask); }

int32_t SetBitCount(uint32_t mask) { return std::popcount(mask); }

int32_t ColorCount(int32_t bitsPerPixel, int32_t planes) {
  // The depth is capped before multiplying and the product again after it: 4 x 4 gives 16, while
  // 32 x 2 becomes 48 and then 24. The lower bound keeps a negative exponent out of the shift.
  const int32_t exponent = std::clamp(std::min(bitsPerPixel, 24) * planes, 0, 24);
  return int32_t(1) << exponent;
}

QString ComposeOSVersion(const QString& product, const QString& detail) {
  if (product.isEmpty()) return QStringLiteral("[Unknown]");
  return detail.isEmpty() ? product : product + QStringLiteral("  -  ") + detail;
}

QString OsReleaseValue(const QByteArray& content, const QByteArray& key) {
  for (const QByteArray& line : content.split('\n')) {
    const QByteArray trimmed = line.trimmed();
    // The "=" belongs to the comparison, so a key does not match a longer one that starts with it.
    if (!trimmed.startsWith(key + '=')) continue;
    QByteArray value = trimmed.mid(key.size() + 1);
    // At least two characters are required, so that a lone quote is not taken for both the opening
    // and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      const char quote = value.front();
      value = value.mid(1, value.size() - 2);
      if (quote == '"') {
        // Inside double quotes a backslash takes the next character literally.
        QByteArray unescaped;
        for (qsizetype i = 0; i < value.size(); ++i) {
          // A backslash at the very end has nothing to escape and is kept.
          if (value[i] == '\\' && i + 1 < value.size()) ++i;
          unescaped.append(value[i]);
        }
        value = unescaped;
      }
    }
    return QString::fromUtf8(value).trimmed();
  }
  return {};
}

}  // namespace tovrin
