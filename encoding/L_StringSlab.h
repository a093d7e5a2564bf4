#pragma once
// TStringSlab: cuts the short texts that a decoder reads out of shared, reference-counted
// blocks of UTF-16, so that many texts cost one allocation and freeing one is a count
// decrement.
//
// Every text handed out is an ordinary QString: its own data pointer and size into a block
// that it holds one reference to, followed by a terminating 0. Qt's copy-on-write keeps the
// texts apart: one that shares its block (with the slab or another text) copies itself before
// any change, and one that alone holds its block may grow into the room after it, which nobody
// uses any more. Counts are atomic, so the texts may be copied, kept and freed on any thread;
// the slab itself is used by one thread at a time.
//
// Memory: a block stays until the slab and every text cut from it are gone, so a text that is
// kept pins its block, at most kBlockUnits code units (2 KiB); blocks stay that small for this
// reason. A holder that keeps a few texts after most of their block is freed releases the
// block with QString::squeeze, which copies a text out of a block it shares or starts inside. They
// start smaller and double up to that size, so a slab holds at most about twice the text it has
// handed out. Texts longer than kMaxSliceUnits get an allocation of their own.

#include <QString>
#include <QtGlobal>

namespace tovrin {

class TStringSlab {
 public:
  static constexpr qsizetype kFirstBlockUnits = 256;
  static constexpr qsizetype kBlockUnits = 1024;
  static constexpr qsizetype kMaxSliceUnits = 128;
  static_assert(kFirstBlockUnits > kMaxSliceUnits);

  TStringSlab() = default;
  ~TStringSlab();
  TStringSlab(const TStringSlab&) = delete;
  TStringSlab& operator=(const TStringSlab&) = delete;

  // A text of `length` code units that `fill(char16_t* units, qsizetype room)` writes in full.
  // `fill` may also overwrite the units after them up to `room` (at least `length`), which
  // nobody uses: a short text can be copied in a piece of fixed width. A length of 0 or less
  // gives the null QString without calling `fill`. When `fill` throws, nothing is handed out
  // and the room is used again. std::bad_alloc when memory runs out.
  template <typename TFill>
  QString Make(qsizetype length, TFill&& fill) {
    if (length <= 0) return QString();
    if (length > kMaxSliceUnits) {
      QString text(length, Qt::Uninitialized);
      fill(reinterpret_cast<char16_t*>(text.data()), length);
      return text;
    }
    if (FUsed + length + 1 > FCapacity) NextBlock();
    char16_t* units = FBlock.ptr + FUsed;
    fill(units, FCapacity - FUsed);
    units[length] = u'\0';
    FUsed += length + 1;
    // The text takes one of the references the slab holds in reserve: no atomic operation.
    --FSpare;
    return QString(QString::DataPointer(FBlock.d, units, length));
  }

 private:
  // Starts cutting at the beginning of a block, with a reserve of references for every slice
  // it can hold.
  void NextBlock();
  // Gives back the references of FBlock's reserve that no text took.
  void ReturnSpare();

  // Null, or the block being cut: ptr is its start; the slab holds 1 + FSpare references.
  QString::DataPointer FBlock;
  qsizetype FCapacity = 0;  // code units of FBlock
  qsizetype FUsed = 0;      // code units of FBlock cut so far
  int FSpare = 0;           // references held for texts not yet cut
  qsizetype FNextUnits = kFirstBlockUnits;
};

}  // namespace tovrin
