// Writes a small model into a document of the form its name gives (.TXT text, .XML XML, else
// binary), reads it back and prints what it read: docio_example model.XML
#include <cstdio>

#include <tovrin/docio/L_ReadWriteFactory.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: docio_example FILE\n");
    return 2;
  }
  const QString file = QString::fromLocal8Bit(argv[1]);
  try {
    {
      const auto writer = tovrin::TWriterFactory::CreateFromFile(file);
      writer->WriteFileHeader("Model");
      writer->StartSection("Beam", "beam");
      writer->WriteString("steel S235", "material");
      writer->WriteDouble(4.25, "length");
      writer->WriteInteger(12, "elements");
      writer->EndSection();
      writer->Flush();
    }
    const auto reader = tovrin::TReaderFactory::CreateFromFile(file);
    QString header, head, material;
    double length = 0;
    int32_t elements = 0;
    reader->ReadFileHeader(header);
    reader->StartSection(head, "beam");
    reader->ReadString(material, "material");
    reader->ReadDouble(length, "length");
    reader->ReadInteger(elements, "elements");
    reader->EndSection();
    std::printf("%s/%s: %s, %g m, %d elements\n", qPrintable(header), qPrintable(head),
                qPrintable(material), length, elements);
  } catch (const tovrin::Exception& e) {
    std::fprintf(stderr, "docio_example: %s\n", qPrintable(e.Message()));
    return 1;
  }
  return 0;
}
