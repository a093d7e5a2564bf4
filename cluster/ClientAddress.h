#pragma once
// Where a client listens: its IP text, compared exactly, and its UDP port. The key under which
// clients and the requests sent to them are looked up.

#include <QHashFunctions>
#include <QString>
#include <cstdint>

namespace tovrin {

struct TClientAddress {
  QString IP;
  int32_t Port = -1;

  // The port first: clients on one machine differ in nothing else.
  friend bool operator==(const TClientAddress& a, const TClientAddress& b) {
    return a.Port == b.Port && a.IP == b.IP;
  }
};

inline size_t qHash(const TClientAddress& key, size_t seed = 0) noexcept {
  return qHashMulti(seed, key.IP, key.Port);
}

}  // namespace tovrin
