#include "cluster/MachineValues.h"

#include <algorithm>

#include "cluster/L_SystemMetrics.h"
#include "support/L_INI.h"

namespace tovrin {

namespace {

// The initial values mean "not asked yet". The clock uses -1 because 0 is a valid answer to keep.
struct Caches {
  double cpuSpeed = -1.0;
  int32_t coreCount = 0;
  QString osVersion;
};

Caches& Cache() {
  static Caches caches;
  return caches;
}

}  // namespace

double LocalCPUSpeed() {
  double& speed = Cache().cpuSpeed;
  if (speed < 0) speed = TSystemMetrics().CPUspeed();
  return speed;
}

int32_t ProcessCoreCount() { return SetBitCount(ProcessAffinityMask()); }

int32_t LocalCoreCount() {
  int32_t& cores = Cache().coreCount;
  if (cores != 0) return cores;
  const int32_t base = ProcessCoreCount();
  // Stored before the INI files are read: if that throws, later calls return this count without
  // reading again.
  cores = base;
  const int32_t preference = TIniFiles().ReadInteger(QStringLiteral("Preferences"),
                                                     QStringLiteral("NrCores"), base, wifUP);
  cores = CoreCountFromPreference(base, preference);
  return cores;
}

QString LocalOSVersion() {
  QString& os = Cache().osVersion;
  if (os.isEmpty()) os = TSystemMetrics().OSVersion();
  return os;
}

// With 8 cores, preference 2 gives 2, 12 gives 8, -3 gives 5 and -10 gives 1. The last max covers
// a process count of 0.
int32_t CoreCountFromPreference(int32_t processCores, int32_t preference) {
  int32_t cores = processCores;
  if (preference > 0)
    cores = std::min(preference, processCores);
  else if (preference < 0)
    cores = std::max(processCores + preference, 1);
  return std::max(cores, 1);
}

void ResetMachineValueCaches() { Cache() = Caches(); }

}  // namespace tovrin
