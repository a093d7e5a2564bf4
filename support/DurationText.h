#pragma once
// Durations as operators type them, the same for tovrin-ctl's options and the service's API.

#include <QString>
#include <cstdint>
#include <optional>

namespace tovrin {

// "90", "90s", "30m", "2h", "7d": a duration in ms above 0 and at most 366 days; nullopt for
// anything else.
std::optional<int64_t> ParseDuration(const QString& AText);

}  // namespace tovrin
