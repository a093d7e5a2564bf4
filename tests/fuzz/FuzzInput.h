#pragma once
// The input of a program-driven fuzz target: a 16-bit little-endian length P, P program bytes
// that choose the calls and their arguments, then the data the calls work on. Every getter gives
// 0 (a name: the empty text) once the program is used up, so every input is a valid program.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace tovrin {

class TFuzzInput {
 public:
  // Borrows the bytes, which must outlive this object.
  TFuzzInput(const uint8_t* data, size_t size);

  bool ProgramLeft() const { return FNext < FProgramEnd; }
  uint8_t Byte();
  // `bytes` program bytes, little-endian.
  uint32_t Number(int bytes);
  // A length byte (its low 4 bits count) and that many Latin-1 characters.
  QString Name();

  const uint8_t* Data() const { return FData; }
  size_t DataSize() const { return FDataSize; }

 private:
  const uint8_t* FNext;
  const uint8_t* FProgramEnd;
  const uint8_t* FData;
  size_t FDataSize;
};

// Builds inputs in that layout (the seed generator writes the corpus with it).
class TFuzzInputWriter {
 public:
  void Byte(uint8_t value) { FProgram.append(static_cast<char>(value)); }
  void Number(uint32_t value, int bytes);
  // At most 15 Latin-1 characters.
  void Name(const QString& name);
  // The program's length, the program, then `data`.
  QByteArray Compose(const QByteArray& data) const;

 private:
  QByteArray FProgram;
};

}  // namespace tovrin
