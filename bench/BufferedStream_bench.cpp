// Sequential reads and writes of one 256 MiB file through TBufferedStream, against raw
// read/write, stdio and iostreams. The files live on a memory file system, so the figures
// compare the cost per request, not the disk: /dev/shm when it has room for them, else a tmpfs
// mounted in a private mount namespace (which needs root); only when neither can be had does it
// fall back to the temporary folder, and the context line "file system" says which it used.
// Every case runs for at least a second.
//
//   build/bench/bufferedstream_bench    (build with -DCMAKE_BUILD_TYPE=Release)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileStream.h"
#include "support/L_BufferedStream.h"

using namespace tovrin;

namespace {

constexpr int64_t kFileSize = int64_t{256} << 20;
constexpr int kChunk = 64 * 1024;

std::string gReadFile;
std::string gWriteFile;

std::vector<char>& Scratch() {
  static std::vector<char> buffer(TBufferedStream::kBlockSize, 'w');
  return buffer;
}

void Count(benchmark::State& state) { state.SetBytesProcessed(state.iterations() * kFileSize); }

// Raw I/O in 64 KiB chunks is the goal; in chunks of one block (65,537 bytes) it shows what the
// block geometry alone costs the kernel.
void RawRead(benchmark::State& state) {
  const auto request = static_cast<size_t>(state.range(0));
  char* buffer = Scratch().data();
  for (auto _ : state) {
    const int fd = ::open(gReadFile.c_str(), O_RDONLY);
    while (::read(fd, buffer, request) > 0) {
    }
    ::close(fd);
  }
  Count(state);
}

void RawWrite(benchmark::State& state) {
  const auto request = static_cast<ssize_t>(state.range(0));
  const char* buffer = Scratch().data();
  for (auto _ : state) {
    state.PauseTiming();
    const int fd = ::open(gWriteFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    state.ResumeTiming();
    for (int64_t done = 0; done < kFileSize; done += request)
      if (::write(fd, buffer, static_cast<size_t>(request)) != request)
        state.SkipWithError("write failed");
    ::close(fd);
  }
  Count(state);
}

void BufferedRead(benchmark::State& state) {
  const auto request = static_cast<int32_t>(state.range(0));
  char* buffer = Scratch().data();
  for (auto _ : state) {
    TBufferedStream stream(
        std::make_unique<TFileStream>(QString::fromStdString(gReadFile), fmOpenRead));
    while (stream.Read(buffer, request) == request) {
    }
    benchmark::DoNotOptimize(buffer[0]);
  }
  Count(state);
}

void BufferedWrite(benchmark::State& state) {
  const auto request = static_cast<int32_t>(state.range(0));
  const char* buffer = Scratch().data();
  for (auto _ : state) {
    state.PauseTiming();
    auto file = std::make_unique<TFileStream>(QString::fromStdString(gWriteFile), fmCreate);
    state.ResumeTiming();
    TBufferedStream stream(std::move(file));
    for (int64_t done = 0; done < kFileSize; done += request) stream.Write(buffer, request);
    stream.Flush();
  }
  Count(state);
}

void Fread(benchmark::State& state) {
  const auto request = static_cast<size_t>(state.range(0));
  char* buffer = Scratch().data();
  for (auto _ : state) {
    std::FILE* file = std::fopen(gReadFile.c_str(), "rb");
    while (std::fread(buffer, 1, request, file) == request) {
    }
    std::fclose(file);
    benchmark::DoNotOptimize(buffer[0]);
  }
  Count(state);
}

void Fwrite(benchmark::State& state) {
  const auto request = static_cast<size_t>(state.range(0));
  const char* buffer = Scratch().data();
  for (auto _ : state) {
    state.PauseTiming();
    std::FILE* file = std::fopen(gWriteFile.c_str(), "wb");
    state.ResumeTiming();
    for (int64_t done = 0; done < kFileSize; done += static_cast<int64_t>(request))
      std::fwrite(buffer, 1, request, file);
    std::fclose(file);
  }
  Count(state);
}

void Ifstream(benchmark::State& state) {
  const auto request = static_cast<std::streamsize>(state.range(0));
  char* buffer = Scratch().data();
  for (auto _ : state) {
    std::ifstream file(gReadFile, std::ios::binary);
    while (file.read(buffer, request)) {
    }
    benchmark::DoNotOptimize(buffer[0]);
  }
  Count(state);
}

void Ofstream(benchmark::State& state) {
  const auto request = static_cast<std::streamsize>(state.range(0));
  const char* buffer = Scratch().data();
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream file(gWriteFile, std::ios::binary | std::ios::trunc);
    state.ResumeTiming();
    for (int64_t done = 0; done < kFileSize; done += request) file.write(buffer, request);
    file.close();
  }
  Count(state);
}

constexpr double kMinSeconds = 1.0;

#define IO_CASE(function, a, b) \
  BENCHMARK(function)->Arg(a)->Arg(b)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds)

IO_CASE(RawRead, kChunk, TBufferedStream::kBlockSize);
IO_CASE(BufferedRead, kChunk, 16);
IO_CASE(Fread, kChunk, 16);
IO_CASE(Ifstream, kChunk, 16);
IO_CASE(RawWrite, kChunk, TBufferedStream::kBlockSize);
IO_CASE(BufferedWrite, kChunk, 16);
IO_CASE(Fwrite, kChunk, 16);
IO_CASE(Ofstream, kChunk, 16);

// Prints the usual table, then the ratios that the buffered stream is judged by.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      // Keyed without the "/min_time:" part of the name.
      std::string name = run.benchmark_name();
      name = name.substr(0, name.find("/min_time:"));
      if (it != run.counters.end()) FRates[name] = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const std::pair<const char*, const char*> pairs[] = {
        {"BufferedRead/65536", "RawRead/65536"},   {"BufferedRead/65536", "Fread/65536"},
        {"BufferedRead/16", "Fread/16"},           {"BufferedRead/16", "Ifstream/16"},
        {"BufferedWrite/65536", "RawWrite/65536"}, {"BufferedWrite/65536", "Fwrite/65536"},
        {"BufferedWrite/16", "Fwrite/16"},         {"BufferedWrite/16", "Ofstream/16"},
        {"RawRead/65537", "RawRead/65536"},        {"RawWrite/65537", "RawWrite/65536"},
    };
    std::printf("\n%-22s %-16s %8s\n", "benchmark", "against", "ratio");
    for (const auto& [mine, other] : pairs) {
      if (!FRates.count(mine) || !FRates.count(other)) continue;
      std::printf("%-22s %-16s %8.3f\n", mine, other, FRates[mine] / FRates[other]);
    }
  }

 private:
  std::map<std::string, double> FRates;
};

bool MakeReadFile() {
  std::vector<char> block(kChunk);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
  const int fd = ::open(gReadFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (int64_t done = 0; ok && done < kFileSize; done += kChunk)
    ok = ::write(fd, block.data(), kChunk) == kChunk;
  return ::close(fd) == 0 && ok;
}

// Room for the read file, the write file and some to spare.
bool HasRoom(const char* path) {
  struct statvfs fs {};
  return ::statvfs(path, &fs) == 0 && int64_t(fs.f_bavail) * int64_t(fs.f_frsize) > 3 * kFileSize;
}

// A new folder on a memory file system, and its description; an empty path when none can be had.
std::pair<std::string, std::string> MemoryFolder() {
  if (HasRoom("/dev/shm")) {
    std::string folder = "/dev/shm/bufferedstream_bench.XXXXXX";
    if (::mkdtemp(folder.data())) return {folder, "/dev/shm (tmpfs)"};
  }
  // A private mount namespace: the tmpfs is seen by this process only and vanishes with it.
  std::string folder = (std::filesystem::temp_directory_path() / "bufferedstream_bench.XXXXXX");
  if (::unshare(CLONE_NEWNS) == 0 &&
      ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
      ::mkdtemp(folder.data()) && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1g") == 0)
    return {folder, "tmpfs in a private mount namespace at " + folder};
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto [folder, fileSystem] = MemoryFolder();
  if (folder.empty()) {
    folder = (std::filesystem::temp_directory_path() / "bufferedstream_bench.XXXXXX");
    if (!::mkdtemp(folder.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    fileSystem = folder + " (no memory file system could be had: figures include the disk)";
  }
  benchmark::AddCustomContext("file system", fileSystem);
  std::printf("file system: %s\n", fileSystem.c_str());
  gReadFile = folder + "/read.bin";
  gWriteFile = folder + "/write.bin";
  int result = 0;
  if (MakeReadFile()) {
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    std::perror("creating the test file");
    result = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  benchmark::Shutdown();
  return result;
}
