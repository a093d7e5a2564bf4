// A program with global names of its own that the libraries' headers also use (Exception,
// TStream, Now), built on the installed shared libraries through pkg-config with the compiler's
// default standard. It prints what its agent describes as the client program, then writes a
// document in the form its name gives and reads it back:
//   own_names FILE   prints "exe <path>" and "doc <value>"
#include <tovrin/agent/ClientAgent.h>
#include <tovrin/docio/L_ReadWriteFactory.h>

#include <QCoreApplication>
#include <cstdio>

struct Exception {
  const char* What = "the program's own";
};
struct TStream {
  int Bytes = 0;
};
static int Now() { return 42; }

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  QCoreApplication app(argc, argv);
  try {
    tovrin::TClientAgentOptions options;
    options.ShareDir = QStringLiteral("/nonexistent");
    const tovrin::TClientAgent agent(options);
    std::printf("exe %s\n", qPrintable(agent.Description().ExeLocation()));

    const QString file = QString::fromLocal8Bit(argv[1]);
    {
      const auto writer = tovrin::TWriterFactory::CreateFromFile(file);
      writer->WriteFileHeader("Own");
      writer->WriteInteger(Now(), "now");
      writer->Flush();
    }
    const auto reader = tovrin::TReaderFactory::CreateFromFile(file);
    QString header;
    int32_t value = 0;
    reader->ReadFileHeader(header);
    reader->ReadInteger(value, "now");
    std::printf("doc %d\n", value);
  } catch (const tovrin::Exception& e) {
    std::fprintf(stderr, "own_names: %s\n", qPrintable(e.Message()));
    return 1;
  }
  const Exception mine;
  const TStream stream;
  return mine.What && stream.Bytes == 0 ? 0 : 1;
}
