// Encoding and decoding of the two datagrams the console lives on, through TUDPMessage and
// TBinaryStreamer, against a plain memcpy coder of the same fields on the same bytes (the
// practical limit):
//   - the 126-byte "Client_Info" request,
//   - the "Client_Info" answer carrying a client description (IP, port, name, program, job,
//     four Integers, a Double, an Integer, the OS text and the end marker).
// Decoding into a fresh message made as the receive path makes it is measured beside decoding
// into a reused one.
//
//   build/bench/binstreamer_bench    (build with -DCMAKE_BUILD_TYPE=Release)

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringView>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cluster/ServerIdentity.h"
#include "encoding/L_BinStreamer.h"
#include "net/Protocol.h"
#include "net/ServerUDPMessage.h"
#include "platform/MemoryStream.h"

using namespace tovrin;

namespace {

// The default values are the sample itself: `Description()` is a complete client, and the decoding
// benchmarks read into one that already holds these values.
struct Description {
  QString ip = "10.0.0.5";
  int32_t port = 20000;
  QString name = "NODE7";
  QString exe = "/opt/calc/bin/calc-client";
  QString job = "job-0042.dat";
  int32_t cores = 8;
  int32_t jobsDone = 1234;
  int32_t memory = 32768;
  int32_t state = 1;
  double cpuSpeed = 3600.5;
  int32_t version = 4;
  QString os = "Debian GNU/Linux 12 (bookworm)";
};

// The order of the calls is the layout. ReadDescription and the two raw description functions must
// keep the same order, so a new field has to go into all four at the same place.
void WriteDescription(TBinaryStreamer& s, const Description& d) {
  s.SetStreamString(d.ip);
  s.SetStreamInteger(d.port);
  s.SetStreamString(d.name);
  s.SetStreamString(d.exe);
  s.SetStreamString(d.job);
  s.SetStreamInteger(d.cores);
  s.SetStreamInteger(d.jobsDone);
  s.SetStreamInteger(d.memory);
  s.SetStreamInteger(d.state);
  s.SetStreamDouble(d.cpuSpeed);
  s.SetStreamInteger(d.version);
  s.SetStreamString(d.os);
  s.WriteEndMarker();
}

// The fields are taken as they come; the result is that of the end marker alone.
bool ReadDescription(TBinaryStreamer& s, Description& d) {
  d.ip = s.StreamString();
  d.port = s.StreamInteger();
  d.name = s.StreamString();
  d.exe = s.StreamString();
  d.job = s.StreamString();
  d.cores = s.StreamInteger();
  d.jobsDone = s.StreamInteger();
  d.memory = s.StreamInteger();
  d.state = s.StreamInteger();
  d.cpuSpeed = s.StreamDouble();
  d.version = s.StreamInteger();
  d.os = s.StreamString();
  return s.ReadEndMarker();
}

std::unique_ptr<TUDPMessage> Request() {
  auto m = CreateUDPMessage(umtRequest, protocol::kClientInfo);
  m->SetSenderIP("10.0.0.5");
  m->SetSenderPort(20000);
  return m;
}

// The streamer writes straight into the message's own contents, so nothing has to be copied in
// afterwards.
std::unique_ptr<TUDPMessage> Answer(const Description& d) {
  auto m = CreateUDPMessage(umtInfo, protocol::kClientInfo);
  m->SetSenderIP(d.ip);
  m->SetSenderPort(d.port);
  m->SetReplyID(17);
  TBinaryStreamer s(&m->MsgContents());
  WriteDescription(s, d);
  return m;
}

// One static stream serves all calls. The result therefore outlives the message, and callers may
// pass a temporary, but the next call overwrites the bytes: use only one datagram at a time.
TMemoryStream& Datagram(TUDPMessage& m) {
  static TMemoryStream stream;
  stream.Clear();
  m.WriteToStream(stream);
  return stream;
}

// The memcpy coder: a cursor over raw bytes with only the bounds checks a decoder needs.
class RawWriter {
 public:
  void Int(int32_t v) { Put(&v, 4); }
  void Dbl(double v) { Put(&v, 8); }
  // Writes the length in UTF-16 units, the integer 2, then the units. "NODE7" takes 4 + 4 + 10 =
  // 18 bytes; an empty string is the length 0 alone, 4 bytes, and the reader must not expect the 2
  // there.
  void Str(const QString& s) {
    Int(static_cast<int32_t>(s.size()));
    if (s.isEmpty()) return;
    Int(2);
    Put(s.utf16(), static_cast<size_t>(s.size()) * 2);
  }
  void Put(const void* p, size_t n) {
    // The data pointer of an empty vector may be null, which memcpy must not be given even for 0
    // bytes; a message without contents comes here that way.
    if (n == 0) return;
    const size_t at = FBytes.size();
    FBytes.resize(at + n);
    std::memcpy(FBytes.data() + at, p, n);
  }
  // Keeps the vector's capacity, so later rounds of a benchmark do not pay for allocation again.
  void Clear() { FBytes.clear(); }
  const std::vector<char>& Bytes() const { return FBytes; }

 private:
  std::vector<char> FBytes;
};

// Moves FP towards FEnd over bytes it does not own. A failure sticks: Fail also sets FP to FEnd,
// so later reads give zeros and empty strings, and a caller can read a run of fields and ask Ok
// once at the end.
class RawReader {
 public:
  RawReader(const char* p, size_t n) : FP(p), FEnd(p + n) {}
  int32_t Int() { return Get<int32_t>(); }
  double Dbl() { return Get<double>(); }
  // The view points into the reader's bytes and is valid only as long as they are; Str makes a
  // copy that may be kept.
  QStringView View() {
    const int32_t n = Int();
    if (n == 0) return {};
    // Dividing the bytes left, rather than doubling n, keeps a huge length from overflowing: with
    // 10 bytes left, n may be 5 at most.
    if (Int() != 2 || n < 0 || (FEnd - FP) / 2 < n) return Fail();
    QStringView v(reinterpret_cast<const char16_t*>(FP), n);
    FP += 2 * n;
    return v;
  }
  QString Str() { return View().toString(); }
  bool Ok() const { return FOk; }
  const char* Here() const { return FP; }
  size_t Left() const { return static_cast<size_t>(FEnd - FP); }
  // Checks nothing: the caller compares n with Left first, as RawDecode does.
  void Skip(size_t n) { FP += n; }

 private:
  template <typename T>
  T Get() {
    T v{};
    if (static_cast<size_t>(FEnd - FP) < sizeof(T)) return Fail(), v;
    // Strings take varying numbers of bytes, so a field may lie off its natural alignment; memcpy
    // copes with that, where reading through a cast pointer would not.
    std::memcpy(&v, FP, sizeof(T));
    FP += sizeof(T);
    return v;
  }
  QStringView Fail() {
    FOk = false;
    FP = FEnd;
    return {};
  }
  const char* FP;
  const char* FEnd;
  bool FOk = true;
};

// RawOf fills this by position, so the order of the members matters: the three strings, the four
// integers, then the contents.
struct RawMessage {
  QString ip, name, param;
  int32_t port = 0, type = 0, id = 0, reply = 0;
  std::vector<char> contents;
};

// The fields in datagram order, the contents last with their size in bytes before them. Empty
// contents leave just the size 0.
void RawEncode(RawWriter& w, const RawMessage& m) {
  w.Str(protocol::kHeaderID);
  w.Int(protocol::kLayoutVersion);
  w.Str(m.ip);
  w.Int(m.port);
  w.Str(m.name);
  w.Int(m.type);
  w.Int(m.id);
  w.Str(m.param);
  w.Int(m.reply);
  w.Int(static_cast<int32_t>(m.contents.size()));
  w.Put(m.contents.data(), m.contents.size());
}

bool RawDecode(RawReader& r, RawMessage& m) {
  // Evaluated from left to right, so the header is read before the version, and the version only
  // if the header matches.
  if (r.View() != protocol::kHeaderID || r.Int() != protocol::kLayoutVersion) return false;
  m.ip = r.Str();
  m.port = r.Int();
  m.name = r.Str();
  // Only the lowest byte counts: a field of 0x101 gives type 1.
  m.type = r.Int() & 0xFF;
  m.id = r.Int();
  m.param = r.Str();
  m.reply = r.Int();
  const int32_t n = r.Int();
  // One check for all the reads above, made before the contents are copied. A size of 0 passes and
  // leaves the contents empty.
  if (!r.Ok() || n < 0 || static_cast<size_t>(n) > r.Left()) return false;
  m.contents.assign(r.Here(), r.Here() + n);
  r.Skip(static_cast<size_t>(n));
  return true;
}

// Must give the bytes WriteDescription gives, with the end marker written as an ordinary string.
// The sample takes 244 bytes, of which the OS text's 30 characters make 4 + 4 + 60 = 68 and the
// marker 12.
void RawEncodeDescription(RawWriter& w, const Description& d) {
  w.Str(d.ip);
  w.Int(d.port);
  w.Str(d.name);
  w.Str(d.exe);
  w.Str(d.job);
  w.Int(d.cores);
  w.Int(d.jobsDone);
  w.Int(d.memory);
  w.Int(d.state);
  w.Dbl(d.cpuSpeed);
  w.Int(d.version);
  w.Str(d.os);
  w.Str(QStringLiteral("\r\n"));
}

// Cut-off input fails at the end marker: after a failed read the last view is empty and differs
// from it.
bool RawDecodeDescription(RawReader& r, Description& d) {
  d.ip = r.Str();
  d.port = r.Int();
  d.name = r.Str();
  d.exe = r.Str();
  d.job = r.Str();
  d.cores = r.Int();
  d.jobsDone = r.Int();
  d.memory = r.Int();
  d.state = r.Int();
  d.cpuSpeed = r.Dbl();
  d.version = r.Int();
  d.os = r.Str();
  return r.View() == u"\r\n" && r.Ok();
}

// Copies the message ID along with the other fields instead of making a new one; otherwise the two
// coders' bytes could not be compared.
RawMessage RawOf(TUDPMessage& m) {
  RawMessage raw{m.SenderIP(), m.SenderName(), m.MsgParam(), m.SenderPort(),
                 m.MsgType(),  m.MessageID(),  m.ReplyID(),  {}};
  const auto* p = reinterpret_cast<const char*>(m.MsgContents().Memory());
  raw.contents.assign(p, p + m.MsgContents().Size());
  return raw;
}

// To be called after the loop, when the number of iterations is final. `bytes` is the size of one
// datagram: 1000 rounds of 126 bytes count as 126000.
void Count(benchmark::State& state, int64_t bytes) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * bytes);
}

// --- the request ---

void RequestEncode(benchmark::State& state) {
  auto m = Request();
  TMemoryStream out;
  for (auto _ : state) {
    // Each round writes over the one before, so the size taken after the loop is that of one
    // datagram, not the sum of all rounds.
    out.SetPosition(0);
    m->WriteToStream(out);
    benchmark::DoNotOptimize(out.Memory());
  }
  Count(state, out.Size());
}

void RequestDecode(benchmark::State& state) {
  TMemoryStream& in = Datagram(*Request());
  TUDPMessage m;
  for (auto _ : state) {
    // Reading moves the position, so each round has to go back to the start of the datagram.
    in.SetPosition(0);
    if (!m.ReadFromStream(in)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(m.MsgParam().data());
  }
  Count(state, in.Size());
}

void RequestDecodeNewMessage(benchmark::State& state) {
  TMemoryStream& in = Datagram(*Request());
  for (auto _ : state) {
    in.SetPosition(0);
    TUDPMessage m{TUDPMessage::TToBeRead{}};
    if (!m.ReadFromStream(in)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(m.MsgParam().data());
  }
  Count(state, in.Size());
}

void RequestEncodeMemcpy(benchmark::State& state) {
  // Taken before the loop, so that only the encoding is timed.
  const RawMessage m = RawOf(*Request());
  RawWriter w;
  for (auto _ : state) {
    w.Clear();
    RawEncode(w, m);
    benchmark::DoNotOptimize(w.Bytes().data());
  }
  Count(state, static_cast<int64_t>(w.Bytes().size()));
}

void RequestDecodeMemcpy(benchmark::State& state) {
  TMemoryStream& in = Datagram(*Request());
  const auto* bytes = reinterpret_cast<const char*>(in.Memory());
  const auto size = static_cast<size_t>(in.Size());
  RawMessage m;
  for (auto _ : state) {
    // A new reader each round puts the cursor back at the first byte; the message is reused.
    RawReader r(bytes, size);
    if (!RawDecode(r, m)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(m.param.data());
  }
  Count(state, in.Size());
}

// --- the answer with a client description ---

void InfoEncode(benchmark::State& state) {
  const Description d;
  auto m = Answer(d);
  TBinaryStreamer s;
  TMemoryStream out;
  for (auto _ : state) {
    // Drops the last round's description, so the contents hold exactly one when the message is
    // written.
    m->MsgContents().SetSize(0);
    s.StartStreaming(m->MsgContents());
    WriteDescription(s, d);
    out.SetPosition(0);
    m->WriteToStream(out);
    benchmark::DoNotOptimize(out.Memory());
  }
  Count(state, out.Size());
}

void InfoDecode(benchmark::State& state) {
  TMemoryStream& in = Datagram(*Answer(Description()));
  TUDPMessage m;
  Description d;
  TBinaryStreamer s;
  for (auto _ : state) {
    in.SetPosition(0);
    if (!m.ReadFromStream(in)) state.SkipWithError("decode failed");
    s.StartStreaming(m.MsgContents());
    if (!ReadDescription(s, d)) state.SkipWithError("description failed");
    benchmark::DoNotOptimize(d.os.data());
  }
  Count(state, in.Size());
}

void InfoEncodeMemcpy(benchmark::State& state) {
  const Description d;
  RawMessage m = RawOf(*Answer(d));
  RawWriter payload;
  RawWriter w;
  for (auto _ : state) {
    payload.Clear();
    RawEncodeDescription(payload, d);
    // The payload is built apart first because RawEncode writes the size of the contents ahead of
    // them.
    m.contents = payload.Bytes();
    w.Clear();
    RawEncode(w, m);
    benchmark::DoNotOptimize(w.Bytes().data());
  }
  Count(state, static_cast<int64_t>(w.Bytes().size()));
}

void InfoDecodeMemcpy(benchmark::State& state) {
  TMemoryStream& in = Datagram(*Answer(Description()));
  const auto* bytes = reinterpret_cast<const char*>(in.Memory());
  const auto size = static_cast<size_t>(in.Size());
  RawMessage m;
  Description d;
  for (auto _ : state) {
    RawReader r(bytes, size);
    if (!RawDecode(r, m)) state.SkipWithError("decode failed");
    // A second reader over the contents alone, so that the description cannot run on past their
    // end.
    RawReader p(m.contents.data(), m.contents.size());
    if (!RawDecodeDescription(p, d)) state.SkipWithError("description failed");
    benchmark::DoNotOptimize(d.os.data());
  }
  Count(state, in.Size());
}

// The two coders must agree on the bytes, or the comparison means nothing.
bool CodersAgree() {
  // Both messages exist before the first pass, but their datagrams share one stream, so each is
  // compared before the next is written.
  for (auto& m : {Request(), Answer(Description())}) {
    TMemoryStream& ours = Datagram(*m);
    RawWriter w;
    RawEncode(w, RawOf(*m));
    // The sizes are compared first, so memcmp does not read past the shorter of the two.
    if (w.Bytes().size() != static_cast<size_t>(ours.Size()) ||
        std::memcmp(w.Bytes().data(), ours.Memory(), w.Bytes().size()) != 0)
      return false;
  }
  return true;
}

}  // namespace

BENCHMARK(RequestEncode);
BENCHMARK(RequestEncodeMemcpy);
BENCHMARK(RequestDecode);
BENCHMARK(RequestDecodeNewMessage);
BENCHMARK(RequestDecodeMemcpy);
BENCHMARK(InfoEncode);
BENCHMARK(InfoEncodeMemcpy);
BENCHMARK(InfoDecode);
BENCHMARK(InfoDecodeMemcpy);

int main(int argc, char** argv) {
  // Fixed names, where the console passes the computer's and the user's own; set before the first
  // message is created.
  InitProcessIdentity("NODE7", "calc");
  if (!CodersAgree()) {
    std::fprintf(stderr, "the memcpy coder does not produce the datagram bytes\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  // Initialize takes out the arguments it knows, so whatever is left is unknown and ends the run.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
