#pragma once
// TSystemMetrics: what the machine the process runs on is. It has no state; every call asks the
// system afresh. Sources: /sys and /proc for processor and memory, /etc/os-release and uname for
// the operating system, sched_getaffinity for the processors the process may use.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace tovrin {

class TSystemMetrics {
 public:
  // "model name" of /proc/cpuinfo, trimmed; "<Unknown>" when it cannot be read.
  QString ProcessorName() const;
  // Rated clock of processor 0 in MHz; 0 when it cannot be read.
  double CPUspeed() const;
  // One line: the product name, "  -  " and the kernel release; "[Unknown]" without a product
  // name.
  QString OSVersion() const;
  // The processors of the system's mask counted from bit 0 up to the first one not set.
  int32_t NrOfCPUs() const;
  // Physical memory and the memory available, in MiB; 0 when /proc/meminfo cannot be read.
  int64_t TotalMemory() const;
  int64_t FreeMemory() const;
  // A GL library in the library path / a render node of the direct-rendering driver.
  bool SupportsOpenGL() const;
  bool HardwareSupportsOpenGL() const;
  // Colours of the screen; without a display a 24-bit screen of one plane is assumed.
  int32_t NrOfColors() const;
};

// Bits 0..31 of the process's affinity mask; 0 when it cannot be read.
uint32_t ProcessAffinityMask();
// Bits 0..31 of the system's mask: the online processors, else the process's mask.
uint32_t SystemAffinityMask();
// Bits 0..31 of a kernel CPU list such as "0-3,6".
uint32_t CpuListMask(const QByteArray& list);
// The set bits of the mask counted from bit 0 up to the first clear bit (0b1011 gives 2).
int32_t LeadingCPUCount(uint32_t mask);
// All set bits of the mask (0b1011 gives 3).
int32_t SetBitCount(uint32_t mask);
// 2 to the power min(bitsPerPixel, 24) × planes, the exponent capped at 24.
int32_t ColorCount(int32_t bitsPerPixel, int32_t planes);
// The product name alone, or product + "  -  " + detail; "[Unknown]" for an empty product.
QString ComposeOSVersion(const QString& product, const QString& detail);
// The value of `key` in os-release text (quotes and escapes removed); empty when absent.
QString OsReleaseValue(const QByteArray& content, const QByteArray& key);

}  // namespace tovrin
