#include "tools/doc/BinLayout.h"

#include <QChar>
#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kMaxHeadChars = 256;
constexpr int kMaxDepth = 64;

int32_t Int32At(const QByteArray& Bytes, int64_t At) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | uint8_t(Bytes[qsizetype(At + i)]);
  return int32_t(value);
}

// A section that begins at At and ends at or before End, if the bytes have that shape.
bool SectionAt(const QByteArray& Bytes, int64_t At, int64_t End, TBinRegion& Section) {
  if (End - At < 4) return false;
  const int32_t chars = Int32At(Bytes, At);
  if (chars < 1 || chars > kMaxHeadChars) return false;
  const int64_t sizeField = At + 4 + 2 * int64_t(chars);
  if (End - sizeField < 4) return false;
  QString head(chars, Qt::Uninitialized);
  for (int32_t i = 0; i < chars; ++i) {
    const int64_t p = At + 4 + 2 * int64_t(i);
    const QChar c(char16_t(uint8_t(Bytes[qsizetype(p)]) | (uint8_t(Bytes[qsizetype(p + 1)]) << 8)));
    if (!c.isPrint() || c.isSurrogate()) return false;
    head[i] = c;
  }
  const int32_t size = Int32At(Bytes, sizeField);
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

std::vector<TBinRegion> Layout(const QByteArray& Bytes, int64_t Begin, int64_t End, int Depth) {
  std::vector<TBinRegion> regions;
  if (Depth >= kMaxDepth) {
    AddBytes(regions, Begin, End);
    return regions;
  }
  std::vector<TBinRegion> candidates;
  for (int64_t at = Begin; at < End; ++at) {
    TBinRegion section;
    if (SectionAt(Bytes, at, End, section)) candidates.push_back(std::move(section));
  }
  // Weighted interval scheduling: best[i] is the most bytes the first i candidates (by end)
  // can cover without overlapping.
  std::sort(candidates.begin(), candidates.end(), [](const TBinRegion& a, const TBinRegion& b) {
    return a.Offset + a.Size < b.Offset + b.Size;
  });
  const size_t n = candidates.size();
  std::vector<int64_t> best(n + 1, 0);
  std::vector<size_t> previous(n, 0);  // candidates before i that end at or before i's start
  for (size_t i = 0; i < n; ++i) {
    const auto it = std::upper_bound(
        candidates.begin(), candidates.begin() + ptrdiff_t(i), candidates[i].Offset,
        [](int64_t start, const TBinRegion& c) { return start < c.Offset + c.Size; });
    previous[i] = size_t(it - candidates.begin());
    best[i + 1] = std::max(best[i], best[previous[i]] + candidates[i].Size);
  }
  std::vector<size_t> chosen;
  for (size_t i = n; i > 0;) {
    if (best[i] == best[i - 1]) {
      --i;
      continue;
    }
    chosen.push_back(i - 1);
    i = previous[i - 1];
  }
  std::reverse(chosen.begin(), chosen.end());
  int64_t at = Begin;
  for (size_t index : chosen) {
    TBinRegion& section = candidates[index];
    AddBytes(regions, at, section.Offset);
    section.Children = Layout(Bytes, section.ContentOffset, section.Offset + section.Size, Depth + 1);
    at = section.Offset + section.Size;
    regions.push_back(std::move(section));
  }
  AddBytes(regions, at, End);
  return regions;
}

}  // namespace

std::vector<TBinRegion> GuessBinaryLayout(const QByteArray& Bytes) {
  return Layout(Bytes, 0, Bytes.size(), 0);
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
    for (int64_t line = region.Offset; line < region.Offset + region.Size; line += 16) {
      const int64_t count = std::min<int64_t>(16, region.Offset + region.Size - line);
      Out << indent << '@' << line << ' '
          << QString::fromLatin1(Bytes.mid(qsizetype(line), qsizetype(count)).toHex(' ').toUpper())
          << '\n';
    }
  }
}
