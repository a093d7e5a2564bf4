#pragma once
// This machine's values with which a new client description is filled, each asked for once and
// kept for the rest of the process (used from the window thread only).

#include <QString>
#include <cstdint>

namespace tovrin {

// The CPU clock in MHz as TSystemMetrics reports it; a 0 (not readable) is kept like any value.
double LocalCPUSpeed();
// The processors among bits 0..31 of the process's affinity mask; asked afresh on every call.
int32_t ProcessCoreCount();
// The cores offered to the cluster: ProcessCoreCount() shaped by the preference "NrCores" of
// section "Preferences" (user's INI file first, then the program's). At least 1. Lets the
// EInvalidOp of TIniFiles through when no INI file can be placed.
int32_t LocalCoreCount();
// The OS line as TSystemMetrics reports it; an empty one is asked for again on the next call.
QString LocalOSVersion();

// The rule of LocalCoreCount: a positive preference caps the cores, a negative one keeps that
// many free, 0 offers them all; never below 1.
int32_t CoreCountFromPreference(int32_t processCores, int32_t preference);
// Empties the three caches, as at program start.
void ResetMachineValueCaches();

}  // namespace tovrin
