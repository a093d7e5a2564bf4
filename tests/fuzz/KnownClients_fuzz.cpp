// A known-clients file into TKnownClients: reading must never crash or take a line it cannot
// read whole, and a pin added must leave every pin read before as it was, in the file too.

#include <QFile>
#include <cstddef>
#include <cstdint>

#include "roster/KnownClients.h"
#include "tests/fuzz/AllocationWatch.h"
#include "tests/fuzz/FuzzSandbox.h"
#include "tests/fuzz/FuzzStreams.h"

using namespace tovrin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSandboxRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = FuzzSandboxRoot() + QStringLiteral("/known_clients");
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  }
  TAllocationWatch watch(size);
  const TClientAddress probe{QStringLiteral("192.0.2.1"), 21000};
  const TClientAddress added{QStringLiteral("192.0.2.250"), 65000};
  std::optional<TPublicKey> before;
  {
    TKnownClients known(path);
    before = known.Pinned(probe);
    if (!known.Pinned(added)) {
      TPublicKey key;
      key.Bytes.fill(0x5a);
      known.Check(added, key);
    }
  }
  TKnownClients again(path);
  FuzzCheck(again.Pinned(probe) == before, "a new pin leaves the others as they were");
  FuzzCheck(again.Pinned(added).has_value(), "a new pin is kept");
  return 0;
}
