// tovrin-serve's figures.
//
// In process, over loopback with keep-alive, 10,000 clients in the snapshot:
//   Serve/metrics, Serve/clients     one GET each of a new snapshot, the whole HTTP path
//   ..._same_snapshot                 again for the same snapshot (its render is kept)
//   Serve/metrics_gzip                compressed, for the same snapshot
// tovrin-serve sets TZ=:/etc/localtime when it is unset (the JSON's time fields are local-time
// conversions); run it so too for the program's figure.
//   Anchor/beast_static                               the HTTP library's plainest server (a
//                                                     synchronous loop) sending a ready body of
//                                                     the exposition's size: the floor
//   counters: bytes (the body), bytes_per_client
//
// A real tovrin-serve with 1,000 real clients in a private network namespace (the program re-runs
// itself in one), measured from outside over two tick intervals, first idle and then while 100
// event streams stay open and 500 requests a second come (/metrics, /healthz and one client's
// JSON in turn):
//   Roster/under_load   roster_idle_pct, roster_load_pct: the roster's (main) thread's CPU time
//                       per wall time; roster_cost_pct their difference
//
//   build/release/bench/serve_bench

#include <benchmark/benchmark.h>
#include <signal.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <thread>

#include "bench/PrivateNetworkMain.h"
#include "serve/Exposition.h"
#include "serve/HttpServer.h"
#include "serve/ServeSnapshot_testutil.h"
#include "tests/ClusterRun.h"
#include "tests/ProcStat.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr int32_t kClients = 10000;

struct TServed {
  TServeHub Hub;
  std::unique_ptr<TServeApi> Api;
  std::unique_ptr<THttpServer> Server;
  TServed() {
    Hub.Publish(MadeUpSnapshot(kClients));
    Api = std::make_unique<TServeApi>(Hub, TServeApiOptions{});
    Server = std::make_unique<THttpServer>(Hub, *Api);
    Server->Start({{"127.0.0.1", 0}});
  }
};

TServed& Served() {
  static TServed served;
  return served;
}

// AFresh: a new snapshot before each request, so that nothing rendered before is reused.
void Fetch(benchmark::State& AState, uint16_t APort, const std::string& ATarget, bool AGzip,
           bool AFresh = false) {
  net::io_context context;
  tcp::socket socket(context);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), APort));
  http::request<http::empty_body> request(http::verb::get, ATarget, 11);
  request.set(http::field::host, "localhost");
  if (AGzip) request.set(http::field::accept_encoding, "gzip");
  size_t bytes = 0;
  for (auto _ : AState) {
    if (AFresh) {
      AState.PauseTiming();
      Served().Hub.Publish(std::make_shared<TServeSnapshot>(*Served().Hub.Snapshot()));
      AState.ResumeTiming();
    }
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(256 << 20);
    http::read(socket, buffer, parser);
    bytes = parser.get().body().size();
    benchmark::DoNotOptimize(bytes);
  }
  AState.counters["bytes"] = double(bytes);
  AState.counters["bytes_per_client"] = double(bytes) / kClients;
}

void ServeMetrics(benchmark::State& AState) {
  Fetch(AState, Served().Server->Ports().front(), "/metrics", false, true);
}
void ServeMetricsAgain(benchmark::State& AState) {
  Fetch(AState, Served().Server->Ports().front(), "/metrics", false);
}
void ServeMetricsGzip(benchmark::State& AState) {
  Fetch(AState, Served().Server->Ports().front(), "/metrics", true);
}
void ServeClients(benchmark::State& AState) {
  Fetch(AState, Served().Server->Ports().front(), "/api/v1/clients", false, true);
}
void ServeClientsAgain(benchmark::State& AState) {
  Fetch(AState, Served().Server->Ports().front(), "/api/v1/clients", false);
}

// The library's plainest use: one synchronous loop that sends a ready body.
void AnchorBeastStatic(benchmark::State& AState) {
  const std::string body =
      FormatExposition(*MadeUpSnapshot(kClients), TExpositionFormat::efPrometheusText);
  net::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  std::thread server([&] {
    tcp::socket peer = acceptor.accept();
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::empty_body> request;
      beast::error_code ec;
      http::read(peer, buffer, request, ec);
      if (ec) return;
      http::response<http::string_body> response(http::status::ok, 11);
      response.body() = body;
      response.prepare_payload();
      http::write(peer, response, ec);
      if (ec) return;
    }
  });
  Fetch(AState, acceptor.local_endpoint().port(), "/metrics", false);
  acceptor.close();
  server.join();
}

// Keeps AStreams event streams open and sends ARate requests a second on four connections
// until AStop; every answer is read.
void Load(uint16_t APort, int AStreams, int ARate, const std::atomic<bool>& AStop) {
  net::io_context context;
  std::vector<tcp::socket> streams;
  for (int i = 0; i < AStreams; ++i) {
    streams.emplace_back(context);
    streams.back().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), APort));
    net::write(streams.back(),
               net::buffer(std::string("GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n")));
    streams.back().non_blocking(true);
  }
  std::vector<tcp::socket> requesters;
  for (int i = 0; i < 4; ++i) {
    requesters.emplace_back(context);
    requesters.back().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), APort));
  }
  const char* targets[] = {"/metrics", "/healthz", "/api/v1/clients/127.0.0.1:21000"};
  const auto period = std::chrono::microseconds(1000000 / ARate);
  auto next = std::chrono::steady_clock::now();
  for (int64_t n = 0; !AStop; ++n) {
    tcp::socket& socket = requesters[size_t(n % 4)];
    http::request<http::empty_body> request(http::verb::get, targets[n % 3], 11);
    request.set(http::field::host, "x");
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    http::read(socket, buffer, parser);
    char sink[65536];
    for (tcp::socket& stream : streams) {
      boost::system::error_code ec;
      while (stream.read_some(net::buffer(sink), ec) > 0 && !ec) {
      }
    }
    next += period;
    std::this_thread::sleep_until(next);
  }
}

void RosterUnderLoad(benchmark::State& AState) {
  constexpr int kWindowMs = 20000;  // two ticks
  for (auto _ : AState) {
    TestSandbox sandbox;
    TClusterRun run(sandbox.Root());
    run.StartClients(QStringLiteral("clients"),
                     {QStringLiteral("--count"), QStringLiteral("1000")});
    for (int i = 0; i < 600 && run.PresenceFiles().size() < 1000; ++i) QThread::msleep(100);
    QProcess& serve =
        run.StartProgram(QStringLiteral("serve"), QStringLiteral(TOVRIN_SERVE_PROGRAM),
                         {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:9767")});
    const int64_t pid = serve.processId();
    QThread::msleep(15000);  // listed, and a first tick behind it
    const auto window = [&](const std::function<void()>& AWhile) {
      const double before = ThreadCpuSeconds(pid, pid);
      AWhile();
      return (ThreadCpuSeconds(pid, pid) - before) / (kWindowMs / 1000.0) * 100;
    };
    const double idle = window([] { QThread::msleep(kWindowMs); });
    std::atomic<bool> stop{false};
    std::thread load([&] { Load(9767, 100, 500, stop); });
    const double loaded = window([] { QThread::msleep(kWindowMs); });
    stop = true;
    load.join();
    AState.counters["roster_idle_pct"] = idle;
    AState.counters["roster_load_pct"] = loaded;
    AState.counters["roster_cost_pct"] = loaded - idle;
    ::kill(pid_t(pid), SIGTERM);
    serve.waitForFinished(5000);
  }
}

}  // namespace

BENCHMARK(ServeMetrics)->Name("Serve/metrics")->Unit(benchmark::kMillisecond);
BENCHMARK(ServeMetricsAgain)->Name("Serve/metrics_same_snapshot")->Unit(benchmark::kMillisecond);
BENCHMARK(ServeMetricsGzip)->Name("Serve/metrics_gzip")->Unit(benchmark::kMillisecond);
BENCHMARK(ServeClients)->Name("Serve/clients")->Unit(benchmark::kMillisecond);
BENCHMARK(ServeClientsAgain)->Name("Serve/clients_same_snapshot")->Unit(benchmark::kMillisecond);
BENCHMARK(AnchorBeastStatic)->Name("Anchor/beast_static")->Unit(benchmark::kMillisecond);
BENCHMARK(RosterUnderLoad)->Name("Roster/under_load")->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return RunBenchmarksInPrivateNetwork(argc, argv, "serve_bench", 3600000);
}
