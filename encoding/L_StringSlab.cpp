#include "encoding/L_StringSlab.h"

#include <algorithm>
#include <new>

namespace tovrin {

TStringSlab::~TStringSlab() { ReturnSpare(); }

void TStringSlab::ReturnSpare() {
  if (FBlock.d != nullptr && FSpare > 0) FBlock.d->ref_.fetchAndAddRelease(-FSpare);
  FSpare = 0;
}

void TStringSlab::NextBlock() {
  // Every slice takes at least two units, its text and the terminating 0.
  const auto reserve = [](qsizetype units) { return static_cast<int>(units / 2); };
  // A block that no text holds any more is cut again from its start. The acquire load orders
  // the reuse after the other threads' last use of it.
  if (FBlock.d != nullptr && FBlock.d->ref_.loadAcquire() == 1 + FSpare) {
    FSpare = reserve(FCapacity);
    FBlock.d->ref_.storeRelaxed(1 + FSpare);
    FUsed = 0;
    return;
  }
  ReturnSpare();
  const auto [header, units] = QTypedArrayData<char16_t>::allocate(FNextUnits);
  if (header == nullptr) throw std::bad_alloc();
  FBlock = QString::DataPointer(header, units);
  FCapacity = header->constAllocatedCapacity();
  FUsed = 0;
  // Nobody else knows the block yet.
  FSpare = reserve(FCapacity);
  header->ref_.storeRelaxed(1 + FSpare);
  FNextUnits = std::min(2 * FNextUnits, kBlockUnits);
}

}  // namespace tovrin
