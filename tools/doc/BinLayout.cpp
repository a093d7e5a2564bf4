#include "tools/doc/BinLayout.h"

#include <QChar>
#include <algorithm>
#include <cstring>

namespace tovrin {

namespace {

constexpr int32_t kMaxHeadChars = 256;
constexpr int kMaxDepth = 64;

// Little-endian, taken from the highest byte down: 01 01 00 00 gives 257. The caller must have
// checked that four bytes exist at At.
int32_t Int32At(const QByteArray& Bytes, int64_t At) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | uint8_t(Bytes[qsizetype(At + i)]);
  return int32_t(value);
}

// A section that begins at At and ends at or before End, if the bytes have that shape.
bool SectionAt(const QByteArray& Bytes, int64_t At, int64_t End, TBinRegion& Section) {
  if (End - At < 4) return false;
  const int32_t chars = Int32At(Bytes, At);
  // Checked before the count is used, so that a random length neither allocates a large head nor
  // moves sizeField far away.
  if (chars < 1 || chars > kMaxHeadChars) return false;
  const int64_t sizeField = At + 4 + 2 * int64_t(chars);
  if (End - sizeField < 4) return false;
  QString head(chars, Qt::Uninitialized);
  for (int32_t i = 0; i < chars; ++i) {
    const int64_t p = At + 4 + 2 * int64_t(i);
    const QChar c(char16_t(uint8_t(Bytes[qsizetype(p)]) | (uint8_t(Bytes[qsizetype(p + 1)]) << 8)));
    // Surrogates are refused singly, so a head with a character outside the basic plane does not
    // match.
    if (!c.isPrint() || c.isSurrogate()) return false;
    head[i] = c;
  }
  const int32_t size = Int32At(Bytes, sizeField);
  // Compared with the bytes left rather than by adding to an offset. With At 0, one character and
  // size 2, sizeField is 6, the content starts at 10 and the whole section has 12 bytes.
  if (size < 0 || size > End - sizeField - 4) return false;
  Section.Offset = At;
  Section.IsSection = true;
  Section.Head = std::move(head);
  Section.ContentOffset = sizeField + 4;
  Section.Size = Section.ContentOffset + size - At;
  return true;
}

void AddBytes(std::vector<TBinRegion>& Regions, int64_t From, int64_t To) {
  if (To > From) Regions.push_back({From, To - From, false, QString(), 0, {}});
}

// Every candidate section of the document, and for each the best choice of candidates inside
// its content. A candidate is worth its own bytes plus the worth of what it holds, so that a
// section that explains the shapes inside it beats neighbours that overlap it.
class TLayoutGuess {
 public:
  explicit TLayoutGuess(const QByteArray& Bytes) : FBytes(Bytes) {
    // Ascending offsets leave FCandidates sorted, with at most one entry per offset; the binary
    // search in Schedule depends on that.
    for (int64_t at = 0; at < Bytes.size(); ++at) {
      TBinRegion section;
      if (SectionAt(Bytes, at, Bytes.size(), section)) FCandidates.push_back(std::move(section));
    }
    // Smaller candidates first: what a candidate can hold is smaller than it.
    std::vector<size_t> order(FCandidates.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return FCandidates[a].Size < FCandidates[b].Size; });
    FWorth.assign(FCandidates.size(), 0);
    FInside.resize(FCandidates.size());
    for (size_t i : order) {
      const TBinRegion& c = FCandidates[i];
      // Whatever fits in the content is smaller than c by at least the head and size field, so its
      // worth is already final here.
      FWorth[i] = c.Size + Schedule(c.ContentOffset, c.Offset + c.Size, FInside[i]);
      // The worths not reached stay 0. Regions tests the same counter and then uses none of them.
      if (FWork > kWorkBudget) return;
    }
  }

  // Regions covering Bytes; plain bytes when the guess grew too costly.
  std::vector<TBinRegion> Regions() {
    std::vector<size_t> top;
    if (FWork <= kWorkBudget) Schedule(0, FBytes.size(), top);
    // Tested again because the top-level Schedule call can itself pass the budget.
    if (FWork > kWorkBudget) top.clear();
    return Build(0, FBytes.size(), top, 0);
  }

 private:
  static constexpr int64_t kWorkBudget = 50'000'000;

  // The candidates inside [Begin, End) that do not overlap and are worth the most together.
  int64_t Schedule(int64_t Begin, int64_t End, std::vector<size_t>& Chosen) {
    std::vector<size_t> inside;
    auto it = std::lower_bound(FCandidates.begin(), FCandidates.end(), Begin,
                               [](const TBinRegion& c, int64_t at) { return c.Offset < at; });
    for (; it != FCandidates.end() && it->Offset < End; ++it) {
      // Counts candidates that do not fit as well, since looking at them costs time too.
      ++FWork;
      if (it->Offset + it->Size <= End) inside.push_back(size_t(it - FCandidates.begin()));
    }
    auto endOf = [this](size_t i) { return FCandidates[i].Offset + FCandidates[i].Size; };
    std::sort(inside.begin(), inside.end(), [&](size_t a, size_t b) { return endOf(a) < endOf(b); });
    const size_t n = inside.size();
    std::vector<int64_t> best(n + 1, 0);
    std::vector<size_t> previous(n, 0);
    for (size_t k = 0; k < n; ++k) {
      const int64_t start = FCandidates[inside[k]].Offset;
      // The number of earlier candidates that end at or before start. One that ends exactly at
      // start counts, so neighbours may touch.
      previous[k] = size_t(std::upper_bound(inside.begin(), inside.begin() + ptrdiff_t(k), start,
                                            [&](int64_t s, size_t c) { return s < endOf(c); }) -
                           inside.begin());
      best[k + 1] = std::max(best[k], best[previous[k]] + FWorth[inside[k]]);
    }
    Chosen.clear();
    for (size_t k = n; k > 0;) {
      // Equal worth means candidate k - 1 adds nothing, so a tie leaves it out.
      if (best[k] == best[k - 1]) {
        --k;
        continue;
      }
      Chosen.push_back(inside[k - 1]);
      k = previous[k - 1];
    }
    std::reverse(Chosen.begin(), Chosen.end());
    return best[n];
  }

  std::vector<TBinRegion> Build(int64_t Begin, int64_t End, const std::vector<size_t>& Chosen,
                                int Depth) {
    std::vector<TBinRegion> regions;
    int64_t at = Begin;
    // At the depth limit the loop is skipped and the final AddBytes takes the whole range as plain
    // bytes.
    if (Depth < kMaxDepth) {
      for (size_t index : Chosen) {
        TBinRegion section = FCandidates[index];
        AddBytes(regions, at, section.Offset);
        section.Children =
            Build(section.ContentOffset, section.Offset + section.Size, FInside[index], Depth + 1);
        at = section.Offset + section.Size;
        regions.push_back(std::move(section));
      }
    }
    AddBytes(regions, at, End);
    return regions;
  }

  // Held by reference, so the array must outlive this object.
  const QByteArray& FBytes;
  std::vector<TBinRegion> FCandidates;  // by offset
  // FWorth and FInside share their indexes with FCandidates.
  std::vector<int64_t> FWorth;
  std::vector<std::vector<size_t>> FInside;
  int64_t FWork = 0;
};

}  // namespace

std::vector<TBinRegion> GuessBinaryLayout(const QByteArray& Bytes) {
  return TLayoutGuess(Bytes).Regions();
}

void PrintBinaryLayout(const QByteArray& Bytes, const std::vector<TBinRegion>& Regions,
                       QTextStream& Out, int Depth) {
  const QString indent(2 * Depth, QLatin1Char(' '));
  for (const TBinRegion& region : Regions) {
    if (region.IsSection) {
      Out << indent << "section? [" << region.Head << "] at " << region.Offset << ", "
          << region.Offset + region.Size - region.ContentOffset << " bytes of content\n";
      PrintBinaryLayout(Bytes, region.Children, Out, Depth + 1);
      continue;
    }
    // The last line may be shorter: 20 bytes at offset 5 print as 16 at @5 and 4 at @21. Offsets
    // count from the start of the document, also inside nested sections.
    for (int64_t line = region.Offset; line < region.Offset + region.Size; line += 16) {
      const int64_t count = std::min<int64_t>(16, region.Offset + region.Size - line);
      Out << indent << '@' << line << ' '
          << QString::fromLatin1(Bytes.mid(qsizetype(line), qsizetype(count)).toHex(' ').toUpper())
          << '\n';
    }
  }
}

}  // namespace tovrin
