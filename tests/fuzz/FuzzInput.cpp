/*
 * Splits a fuzz input into a program and its data, and builds inputs in the same layout. The
 * getters share one cursor that only moves forward, so values must be written in the order in
 * which they will be taken.
 */
#include "tests/fuzz/FuzzInput.h"

#include <algorithm>
#include <stdexcept>

namespace tovrin {

TFuzzInput::TFuzzInput(const uint8_t* data, size_t size) {
  // The stated length is cut to what follows the prefix: 10 bytes that claim 500 give a program of
  // 8 and no data.
  const size_t length = size >= 2 ? std::min<size_t>(data[0] | (data[1] << 8), size - 2) : 0;
  FNext = data + std::min<size_t>(size, 2);
  FProgramEnd = FNext + length;
  FData = FProgramEnd;
  FDataSize = size - static_cast<size_t>(FData - data);
}

uint8_t TFuzzInput::Byte() { return ProgramLeft() ? *FNext++ : 0; }

uint32_t TFuzzInput::Number(int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(Byte()) << (8 * i);
  return value;
}

QString TFuzzInput::Name() {
  const int length = Byte() & 0x0F;
  QString name;
  for (int i = 0; i < length && ProgramLeft(); ++i) name.append(QChar(Byte()));
  return name;
}

void TFuzzInputWriter::Number(uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) Byte(static_cast<uint8_t>(value >> (8 * i)));
}

void TFuzzInputWriter::Name(const QString& name) {
  const QByteArray latin1 = name.toLatin1();
  // The reader keeps 4 bits of the length, so 16 would come back as 0.
  if (latin1.size() > 15) throw std::invalid_argument("fuzz input name longer than 15");
  Byte(static_cast<uint8_t>(latin1.size()));
  FProgram.append(latin1);
}

QByteArray TFuzzInputWriter::Compose(const QByteArray& data) const {
  if (FProgram.size() > 0xFFFF) throw std::length_error("fuzz program longer than 65535");
  QByteArray input;
  input.append(static_cast<char>(FProgram.size() & 0xFF));
  input.append(static_cast<char>(FProgram.size() >> 8));
  return input + FProgram + data;
}

}  // namespace tovrin
