#pragma once
// The reads of the INI fuzz target: a program byte, a byte choosing the file (TWelkeIniFile),
// the section name, then the arguments noted (shared with the seed generator).

#include <cstdint>

namespace tovrin {

enum class TIniOp : uint8_t {
  SectionExists,
  ReadSection,
  ReadString,   // key name
  ReadInteger,  // key name, 4 bytes: default
  ReadBool,     // key name, 1 byte: default in bit 0
};
inline constexpr int kIniOpCount = static_cast<int>(TIniOp::ReadBool) + 1;

}  // namespace tovrin
