/*
 * Runs a real server on a loopback port and talks to it over sockets, so that parsing, limits,
 * deadlines and the API's answers are tested together. The fixture publishes a made-up snapshot in
 * a hub, puts an API and a server on it, and offers helpers for well-formed requests and for raw
 * bytes. Tests set options or limits, call Serve once they are complete, and then compare status,
 * fields and body. Callbacks given in the options run on the server's thread, so what they record
 * is guarded by a mutex.
 */
#include "serve/HttpServer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <thread>

#include "history/HistoryRosterFeed.h"
#include "history/HistoryWriter.h"
#include "serve/Exposition.h"
#include "serve/ServeSnapshot_testutil.h"

using namespace tovrin;
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Unpacks a gzip body, or returns a text that cannot equal an expected body, so that a comparison
// fails with a readable message. Input that is empty or cut short ends the loop with an error from
// inflate, not with Z_STREAM_END, and gives that text too.
std::string Gunzip(const std::string& AData) {
  z_stream stream{};
  // 15 is the largest window, and 16 added to it makes zlib expect a gzip header instead of its
  // own.
  inflateInit2(&stream, 15 + 16);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  stream.avail_in = uInt(AData.size());
  std::string out;
  int result = Z_OK;
  // Text like indented JSON shrinks far more than any fixed ratio: the buffer grows.
  while (result == Z_OK) {
    // For 1000 packed bytes the buffer is 8096 at first and 16192 in the second round. Growing may
    // move the string, so next_out is worked out again from total_out each time.
    out.resize(out.size() + AData.size() * 4 + 4096);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + stream.total_out);
    stream.avail_out = uInt(out.size() - stream.total_out);
    result = inflate(&stream, Z_NO_FLUSH);
  }
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : std::string("<not gzip>");
}

// The members go in reverse order: the server stops first, while the API and the hub it refers to
// still exist.
class HttpServerTest : public testing::Test {
 protected:
  // The snapshot is published before the server starts, so the first request already finds
  // clients. Port 0 lets the system choose a free port, which is read back from Ports, so tests do
  // not collide on a fixed one.
  void Serve(TServeApiOptions AOptions = {}, THttpLimits ALimits = {}) {
    FHub.Publish(MadeUpSnapshot(3));
    FApi = std::make_unique<TServeApi>(FHub, std::move(AOptions));
    FServer = std::make_unique<THttpServer>(FHub, *FApi, ALimits);
    FServer->Start({{"127.0.0.1", 0}});
    FPort = FServer->Ports().front();
  }

  tcp::socket Connect() {
    tcp::socket socket(FContext);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), FPort));
    return socket;
  }

  // Sends one GET and reads one whole answer. Version 11 is HTTP/1.1, where a connection stays
  // open unless a side says otherwise, so the same socket can be passed again for the next
  // request.
  http::response<http::string_body> Request(
      tcp::socket& ASocket, const std::string& ATarget,
      const std::map<std::string, std::string>& AFields = {}) {
    http::request<http::string_body> request(http::verb::get, ATarget, 11);
    request.set(http::field::host, "localhost");
    for (const auto& [name, value] : AFields) request.set(name, value);
    http::write(ASocket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(ASocket, buffer, response);
    return response;
  }

  http::response<http::string_body> Get(const std::string& ATarget,
                                        const std::map<std::string, std::string>& AFields = {}) {
    tcp::socket socket = Connect();
    return Request(socket, ATarget, AFields);
  }

  // What the server sends back to ABytes before it closes the connection (or ATimeout passes).
  std::string Exchange(const std::string& ABytes,
                       std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) {
    // For bytes that the HTTP library would not send, such as a malformed request. A write error
    // is ignored on purpose: the server may refuse and close while the rest is still being sent,
    // and what it answered is still to be read.
    tcp::socket socket = Connect();
    boost::system::error_code ec;
    net::write(socket, net::buffer(ABytes), ec);
    return ReadUntilClosed(socket, ATimeout);
  }

  // The timeout holds for each recv, not for the whole: a server that keeps sending keeps this
  // reading. A close, a reset and a timeout all end the loop and return what came so far, so
  // callers that care which it was must measure the time.
  std::string ReadUntilClosed(tcp::socket& ASocket, std::chrono::milliseconds ATimeout) {
    // Whole seconds and the rest in microseconds: 2500 ms becomes 2 and 500000.
    timeval timeout{long(ATimeout.count() / 1000), long(ATimeout.count() % 1000) * 1000};
    ::setsockopt(ASocket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(ASocket.native_handle(), buffer, sizeof buffer, 0);
      if (got <= 0) break;
      answer.append(buffer, size_t(got));
    }
    return answer;
  }

  net::io_context FContext;
  TServeHub FHub;
  std::unique_ptr<TServeApi> FApi;
  std::unique_ptr<THttpServer> FServer;
  uint16_t FPort = 0;
};

}  // namespace

// All requests but none of the connections are new: an answer that closed the socket, even a 404,
// would make the next Request throw.
TEST_F(HttpServerTest, KeepAliveServesRoutesOnOneConnection) {
  Serve();
  tcp::socket socket = Connect();
  const auto health = Request(socket, "/healthz");
  EXPECT_EQ(health.result(), http::status::ok);
  EXPECT_EQ(health.body(), "ok\n");
  const auto metrics = Request(socket, "/metrics");
  EXPECT_EQ(metrics.result(), http::status::ok);
  EXPECT_EQ(metrics[http::field::content_type], "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(metrics.body().find("tovrin_client_up{name=\"node0.lab:calc-2\""), std::string::npos);
  const auto one = Request(socket, "/api/v1/clients/10.0.0.1:21001");
  EXPECT_EQ(one.result(), http::status::ok);
  EXPECT_NE(one.body().find("\"name\":\"node0.lab:calc-1\""), std::string::npos);
  // Only the port differs from the client found above, so the address must match as a whole.
  EXPECT_EQ(Request(socket, "/api/v1/clients/10.0.0.1:21000").result(), http::status::not_found);
  EXPECT_EQ(Request(socket, "/nothing").result(), http::status::not_found);
  const auto page = Request(socket, "/", {{"Accept-Language", "en-GB,en;q=0.9"}});
  EXPECT_EQ(page.result(), http::status::ok);
  EXPECT_NE(page.body().find("<html lang=\"en\">"), std::string::npos);
  // Without Accept-Language the page is Chinese.
  EXPECT_NE(Request(socket, "/").body().find("<html lang=\"zh-CN\">"), std::string::npos);
  EXPECT_EQ(Request(socket, "/page.js").result(), http::status::ok);
}

// Nothing is published between the plain and the packed request, so the unpacked body must equal
// the plain one byte for byte. The larger snapshot of 200 clients gives gzip enough repetition for
// the factor of four.
TEST_F(HttpServerTest, CompressesForScrapersThatAcceptIt) {
  Serve();
  FHub.Publish(MadeUpSnapshot(200));
  const auto plain = Get("/metrics");
  const auto packed = Get("/metrics", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(packed[http::field::content_encoding], "gzip");
  EXPECT_LT(packed.body().size(), plain.body().size() / 4);
  EXPECT_EQ(Gunzip(packed.body()), plain.body());
  const auto open = Get("/metrics", {{"Accept", "application/openmetrics-text; version=1.0.0"}});
  EXPECT_EQ(open[http::field::content_type],
            ExpositionContentType(TExpositionFormat::efOpenMetrics));
}

// The short deadline serves two ends: the slow client below is cut off soon, and an Exchange whose
// answer leaves the connection open ends after 1.5 s, well within its own 10 s.
TEST_F(HttpServerTest, HostileRequestsGetTheir4xxOrAreClosed) {
  THttpLimits limits;
  limits.RequestTime = std::chrono::milliseconds(1500);
  Serve({}, limits);
  // "HTTP/1.1 400" is 12 characters: the version and the code without the reason.
  const auto status = [](const std::string& AAnswer) { return AAnswer.substr(0, 12); };
  // This and the next are well-formed HTTP, so they pass the parser and it is the API that turns
  // the path down.
  EXPECT_EQ(status(Exchange("GET /api/../metrics HTTP/1.1\r\nHost: x\r\n\r\n")), "HTTP/1.1 400");
  EXPECT_EQ(status(Exchange("GET /a%00b HTTP/1.1\r\nHost: x\r\n\r\n")), "HTTP/1.1 400");
  // The target is 5009 bytes, far below the 16 KiB allowed for the header, so the answer is 414
  // for the target and not 431 for the header.
  EXPECT_EQ(
      status(Exchange("GET /metrics?" + std::string(5000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n")),
      "HTTP/1.1 414");
  // This one fails in the parser, and Refuse answers it.
  EXPECT_EQ(status(Exchange("GARBAGE\r\n\r\n")), "HTTP/1.1 400");
  EXPECT_EQ(status(Exchange("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}")),
            "HTTP/1.1 405");
  // No body is sent at all: the announced length of 1000000 is already above the 65536 allowed, so
  // the server refuses once it has read the header.
  EXPECT_EQ(
      status(Exchange("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n")),
      "HTTP/1.1 413");
  // A megabyte of header: refused once the limit is passed, not read to its end.
  const std::string huge =
      "GET / HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(1 << 20, 'h') + "\r\n\r\n";
  const std::string answer = Exchange(huge);
  // An empty answer counts as well: when the server closes with unread bytes waiting, TCP resets
  // the connection, and the reset can discard the 431 before the client reads it.
  EXPECT_TRUE(answer.empty() || status(answer) == "HTTP/1.1 431") << status(answer);

  // One byte a second never completes a request: the deadline closes the connection.
  tcp::socket slow = Connect();
  const auto started = std::chrono::steady_clock::now();
  const std::string request = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string got;
  // The request has 34 bytes and a byte goes every 250 ms, so it would take 8.5 s; after 1.5 s
  // only about six have arrived. The loop ends at the first write that fails, or after 4 s.
  for (size_t i = 0; i < request.size(); ++i) {
    boost::system::error_code ec;
    net::write(slow, net::buffer(request.data() + i, 1), ec);
    if (ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(4)) break;
  }
  // At most about 4 s of sending and 2 s of waiting here stay below the 8 s checked next.
  got = ReadUntilClosed(slow, std::chrono::seconds(2));
  EXPECT_EQ(got.find("200 OK"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  // The server still serves.
  EXPECT_EQ(Get("/healthz").result(), http::status::ok);
}

// The client side opens far more connections than the server may hold. Connect returns once the
// system has set up the connection, possibly before the server has accepted it, so the counts
// below are polled rather than read once.
TEST_F(HttpServerTest, TenThousandConnectionsAreBoundedAndServiceGoesOn) {
  constexpr int kConnections = 10000;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Both ends are in this process: the clients' descriptors and the accepted ones.
  if (limit.rlim_max < kConnections + 1024) GTEST_SKIP() << "too few descriptors allowed";
  // Raises the soft limit to the hard one, for the whole test process and for the tests that run
  // after this one.
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  THttpLimits limits;
  limits.Connections = 500;
  Serve({}, limits);
  std::vector<tcp::socket> sockets;
  sockets.reserve(kConnections);
  // The sockets are kept open in the vector, so the limit is met by connections that exist at the
  // same time.
  for (int i = 0; i < kConnections; ++i) sockets.push_back(Connect());
  // The server takes its connections as fast as it can; the surplus it closes at once.
  for (int i = 0; i < 200 && FServer->OpenConnections() < limits.Connections; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(FServer->OpenConnections(), limits.Connections);
  // Closing the clients makes the server's pending reads end; each session then goes and lowers
  // the count. Up to 200 waits of 20 ms, 4 s together, are allowed for it. A count that did not
  // return to 0 would mean a session that is still held.
  sockets.clear();
  for (int i = 0; i < 200 && FServer->OpenConnections() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(FServer->OpenConnections(), 0);
  EXPECT_EQ(Get("/healthz").result(), http::status::ok);
}

// Loopback reading is switched off because the test's own client comes from loopback and would
// otherwise be let in without a token.
TEST_F(HttpServerTest, TokensDecideWhoReads) {
  TServeApiOptions options;
  options.LoopbackRead = false;
  options.Tokens = TTokenTable::Parse("grafana read " + TokenHashHex("good") + "\n", "t");
  options.FailureBurst = 3;
  Serve(std::move(options));
  EXPECT_EQ(Get("/healthz").result(), http::status::ok);
  EXPECT_EQ(Get("/").result(), http::status::ok);  // the page holds no data
  const auto missing = Get("/metrics");
  EXPECT_EQ(missing.result(), http::status::unauthorized);
  EXPECT_EQ(missing[http::field::www_authenticate], "Bearer realm=\"tovrin\"");
  EXPECT_EQ(Get("/metrics", {{"Authorization", "Bearer good"}}).result(), http::status::ok);
  // The right token under the wrong scheme is refused like no token.
  EXPECT_EQ(Get("/api/v1/clients", {{"Authorization", "Basic good"}}).result(),
            http::status::unauthorized);
  // These three use up the burst of 3 and still get 401, so the Basic attempt before them must not
  // have counted. The fourth wrong one is the first to get 429.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Get("/metrics", {{"Authorization", "Bearer bad"}}).result(),
              http::status::unauthorized);
  // Past the burst of wrong tokens even the right one waits.
  EXPECT_EQ(Get("/metrics", {{"Authorization", "Bearer bad"}}).result(),
            http::status::too_many_requests);
  EXPECT_EQ(Get("/metrics", {{"Authorization", "Bearer good"}}).result(),
            http::status::too_many_requests);
}

// Covers both ways in which an event reaches a stream: the one after the given id is replayed when
// the stream opens, the later one comes through the hub's callback while it is open.
TEST_F(HttpServerTest, EventStreamResumesAfterTheIdItSawLast) {
  Serve();
  FHub.AddEvent(R"({"event":"joined","n":1})");
  // If this id is 8, the request says it saw 7: the event with "n":1 must not come, the one with
  // "n":2 comes as 8, and the one added later as 9.
  const uint64_t second = FHub.AddEvent(R"({"event":"joined","n":2})");
  tcp::socket socket = Connect();
  const std::string request =
      "GET /api/v1/events HTTP/1.1\r\nHost: x\r\nLast-Event-ID: " + std::to_string(second - 1) +
      "\r\n\r\n";
  net::write(socket, net::buffer(request));
  // The delay lets the stream open first, so that the third event arrives live and not with the
  // replay.
  std::thread later([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    FHub.AddEvent(R"({"event":"dropped","n":3})");
  });
  std::string got;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A recv that waits 200 ms in vain returns an error, and the loop goes on to look at its 10 s
  // deadline. Only a result of 0, the server's close, ends it early.
  timeval timeout{0, 200000};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  while (got.find("\"n\":3") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
    if (n > 0) got.append(buffer, size_t(n));
    if (n == 0) break;
  }
  // Joined before the checks, since a std::thread that is destroyed while joinable ends the
  // program.
  later.join();
  EXPECT_NE(got.find("Content-Type: text/event-stream"), std::string::npos) << got;
  EXPECT_EQ(got.find("\"n\":1"), std::string::npos) << got;
  EXPECT_NE(
      got.find("id: " + std::to_string(second) + "\ndata: {\"event\":\"joined\",\"n\":2}\n\n"),
      std::string::npos)
      << got;
  EXPECT_NE(
      got.find("id: " + std::to_string(second + 1) + "\ndata: {\"event\":\"dropped\",\"n\":3}\n\n"),
      std::string::npos)
      << got;
  // The id can also come in the query; one that is not a number is an error, not a start from the
  // beginning.
  EXPECT_EQ(Get("/api/v1/events?last_event_id=x1").result(), http::status::bad_request);
}

// An event stream has no natural end, so Stop must close it itself. It waits up to 500 ms for the
// connections to go, which leaves room below the second checked here.
TEST_F(HttpServerTest, StopEndsOpenStreamsPromptly) {
  Serve();
  tcp::socket socket = Connect();
  net::write(socket, net::buffer(std::string("GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n")));
  // Gives the server time to open the stream; otherwise Stop could come before the answer that the
  // last check looks for.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto started = std::chrono::steady_clock::now();
  FServer->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  // What was sent before the close can still be read after it.
  EXPECT_NE(ReadUntilClosed(socket, std::chrono::seconds(2)).find("200 OK"), std::string::npos);
}

// Follows a command from the request to the callback: first who may send it, then which bodies are
// refused, then what the callbacks receive. The callbacks stand in for the roster and record their
// calls.
TEST_F(HttpServerTest, CommandsNeedTheCommandScopeAKeyAndAWellFormedBody) {
  std::vector<TServeCommand> handed;
  std::vector<std::pair<TClientAddress, QString>> cancels;
  std::mutex mutex;
  TServeApiOptions options;
  options.Tokens = TTokenTable::Parse(
      "viewer read " + TokenHashHex("r") + "\nops command " + TokenHashHex("c") + "\n", "t");
  options.OnCommand = [&](TServeCommand ACommand) {
    std::lock_guard lock(mutex);
    // The count is taken before the move below, which may leave ACommand without its targets. It
    // goes back in the answer, so the test can see how many targets were handed over.
    const QByteArray json = "{\"targets\":" + QByteArray::number(ACommand.Targets.size()) + "}";
    handed.push_back(std::move(ACommand));
    return TCommandReply{202, json};
  };
  // What the roster says is what the request gets: here a record that cannot be written.
  options.OnCancel = [&](TClientAddress AAddress, QString AOperator) {
    std::lock_guard lock(mutex);
    cancels.emplace_back(AAddress, AOperator);
    return CommandError(500, QStringLiteral("record full"));
  };
  Serve(std::move(options));
  // Unlike Request, this can send any method, a body and a content type. An empty token or type
  // leaves that field out, and prepare_payload sets the length to match the body.
  const auto send = [&](http::verb AVerb, const std::string& ATarget, const std::string& ABody,
                        const std::string& AToken, const std::string& AType) {
    tcp::socket socket = Connect();
    http::request<http::string_body> request(AVerb, ATarget, 11);
    request.set(http::field::host, "x");
    if (!AType.empty()) request.set(http::field::content_type, AType);
    if (!AToken.empty()) request.set(http::field::authorization, "Bearer " + AToken);
    request.body() = ABody;
    request.prepare_payload();
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return response;
  };
  const auto post = [&](const std::string& ABody, const std::string& AToken,
                        const std::string& AType = "application/json") {
    return send(http::verb::post, "/api/v1/commands", ABody, AToken, AType);
  };
  const std::string restart = R"({"command":"restart","targets":["10.0.0.1:21001"],"param":"q"})";
  // Loopback reads without a token, but never commands.
  EXPECT_EQ(post(restart, "").result(), http::status::unauthorized);
  // The body is a good one in these three calls, so only the missing token, the read scope or the
  // content type can be the cause of the refusal.
  EXPECT_EQ(post(restart, "r").result(), http::status::forbidden);
  EXPECT_EQ(post(restart, "c", "text/plain").result(), http::status::unsupported_media_type);
  struct TCase {
    std::string Body;
    std::string Error;
  };
  // Each body breaks one rule, and the error text is compared in full because it tells the sender
  // what to change. The token has the command scope, so a 400 can only come from the body.
  for (
      const TCase& c : std::vector<TCase>{
          {"{\"command\":", "the body is no JSON object"},
          {"[1,2]", "the body is no JSON object"},
          {R"({"command":"format","targets":["10.0.0.1:21001"]})",
           "command is restart or shut_down"},
          {R"({"command":"shut_down","targets":["10.0.0.1:21001"]})",
           "shut_down needs \"confirm\": true"},
          {R"({"command":"restart","targets":[]})", "targets is a list of IP:PORT"},
          {R"({"command":"restart","targets":["192.0.2.99:21000"]})",
           "target 192.0.2.99:21000 is not a listed client"},
          {R"({"command":"restart","targets":["10.0.0.1:21001"],"param":7})", "param is a text"},
          {R"({"command":"restart","targets":["10.0.0.1:21001"],"when_idle":1})",
           "when_idle is true or false"},
          {R"({"command":"restart","targets":["10.0.0.1:21001"],"when_idle":true,"deadline":9})",
           "deadline is a duration such as 90s, 30m or 2h"},
          {R"({"command":"restart","targets":["10.0.0.1:21001"],"when_idle":true,"deadline":"-2h"})",
           "deadline is a duration such as 90s, 30m or 2h"},
          {R"({"command":"restart","targets":["10.0.0.1:21001"],"deadline":"2h"})",
           "deadline and deadline_cancel go with when_idle"},
          {R"({"command":"restart","targets":["10.0.0.1:21001"],"when_idle":true,"deadline_cancel":true})",
           "deadline_cancel needs a deadline"},
      }) {
    const auto response = post(c.Body, "c");
    EXPECT_EQ(response.result(), http::status::bad_request) << c.Body;
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(response.body()))["error"],
              QString::fromStdString(c.Error))
        << c.Body;
  }
  {
    // None of the refused requests, whether for the token, the type or the body, may have reached
    // the callback.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(handed.empty());
  }
  // Three targets with one of them twice are handed over as two, in the order in which they first
  // appear. The line feed after the JSON is added on the way; the callback's reply has none.
  const auto accepted = post(
      R"({"command":"shut_down","confirm":true,"targets":["10.0.0.1:21001","10.0.0.2:21002","10.0.0.1:21001"]})",
      "c");
  EXPECT_EQ(accepted.result(), http::status::accepted);
  EXPECT_EQ(accepted.body(), "{\"targets\":2}\n");
  // With a deadline and when_idle both given, deadline_cancel is accepted, unlike in the last
  // cases above. The 90s arrive as 90000 ms.
  const auto idle = post(
      R"({"command":"restart","targets":["10.0.0.1:21001"],"when_idle":true,"deadline":"90s","deadline_cancel":true})",
      "c");
  EXPECT_EQ(idle.result(), http::status::accepted);

  // A cancel names its client in the path; what the roster answers goes back as it is.
  const auto cancel = [&](const std::string& AAddress, const std::string& AToken) {
    return send(http::verb::delete_, "/api/v1/pending/" + AAddress, {}, AToken, {});
  };
  EXPECT_EQ(cancel("10.0.0.1:21001", "r").result(), http::status::forbidden);
  // One address has no port and the next has one above 65535; both are refused before the
  // callback, as the single recorded cancel below shows.
  EXPECT_EQ(cancel("10.0.0.1", "c").result(), http::status::bad_request);
  EXPECT_EQ(cancel("10.0.0.1:99999", "c").result(), http::status::bad_request);
  const auto refused = cancel("10.0.0.1:21001", "c");
  EXPECT_EQ(refused.result(), http::status::internal_server_error);
  EXPECT_EQ(refused[http::field::content_type], "application/json");
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(refused.body()))["error"],
            QStringLiteral("record full"));
  // The path exists, but only for other methods, so this is a 405 and not a 404.
  EXPECT_EQ(send(http::verb::post, "/api/v1/pending/10.0.0.1:21001", {}, "c", {}).result(),
            http::status::method_not_allowed);

  // Held to the end of the test, so the last request must be one that is refused before it reaches
  // a callback, which would wait for this lock.
  std::lock_guard lock(mutex);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].Command, QStringLiteral("Shut_Down"));
  EXPECT_EQ(handed[0].Targets,
            (std::vector<TClientAddress>{{"10.0.0.1", 21001}, {"10.0.0.2", 21002}}));
  EXPECT_EQ(handed[0].Operator, QStringLiteral("ops")) << "the token's name gives the command";
  EXPECT_FALSE(handed[0].WhenIdle);
  EXPECT_TRUE(handed[1].WhenIdle);
  EXPECT_EQ(handed[1].DeadlineMs, 90000);
  EXPECT_TRUE(handed[1].DeadlineCancel);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].first, (TClientAddress{"10.0.0.1", 21001}));
  EXPECT_EQ(cancels[0].second, QStringLiteral("ops"));
  EXPECT_EQ(Get("/api/v1/commands").result(), http::status::method_not_allowed);
}

// The key shows here only as the missing OnCommand. The token may command and the body "{}" would
// be a 400, so the 503 shows that the missing key is found before the body is checked.
// "Connection: close" lets Exchange return with the answer instead of waiting for its timeout.
TEST_F(HttpServerTest, WithoutAKeyCommandsAreOff) {
  TServeApiOptions options;
  options.Tokens = TTokenTable::Parse("ops command " + TokenHashHex("c") + "\n", "t");
  Serve(std::move(options));
  const std::string answer = Exchange(
      "POST /api/v1/commands HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer c\r\n"
      "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 503");
  EXPECT_NE(answer.find("no CommandKeyFile"), std::string::npos);
}

// Two clients recorded a tick a minute over the last three hours; the second has been silent for
// the last half hour.
TEST_F(HttpServerTest, HistoryOfAClientAndOfTheClusterFromARealFile) {
  QTemporaryDir dir;
  const QString file = dir.filePath("history.sqlite");
  const int64_t now = HistoryNow();
  const int64_t minute = 60 * 1000;
  const TClientAddress first{"192.0.2.1", 21000}, second{"192.0.2.1", 21001};
  {
    THistoryWriter writer(file, {});
    // From 180 minutes ago to one minute ago, both included, makes 180 ticks. The second client is
    // silent in the last 29 of them, since the tick exactly 30 minutes back still counts as
    // answered.
    for (int64_t t = now - 180 * minute; t <= now - minute; t += minute) {
      THistoryBatch batch;
      batch.Time = t;
      const bool silent = t > now - 30 * minute;
      THistorySample sample;
      sample.Time = t;
      sample.AnswerMs = 7;
      sample.JobsDone = int32_t(t / minute % 1000);
      // The sample is copied into the batch, so changing its state afterwards affects only the
      // second client.
      batch.Samples.push_back({first, "node1", sample});
      sample.State = silent ? hsNotResponding : hsResponding;
      batch.Samples.push_back({second, "node2", sample});
      batch.Cluster = {t, silent ? 1 : 2, silent ? 1 : 0, 0, 0};
      writer.Write(batch);
    }
  }
  // The writer has gone out of scope by now, so the server opens a file that is no longer being
  // written.
  TServeApiOptions options;
  options.HistoryFile = file;
  Serve(std::move(options));

  // Asks for the client that fell silent, so that one hour holds both states: the oldest sample
  // responds and the newest does not.
  const auto one =
      Get("/api/v1/history?address=192.0.2.1:21001&since=1h", {{"Accept-Encoding", "gzip"}});
  ASSERT_EQ(one.result(), http::status::ok) << one.body();
  EXPECT_EQ(one[http::field::content_type], "application/json");
  EXPECT_EQ(one[http::field::content_encoding], "gzip");
  const QJsonArray clients =
      QJsonDocument::fromJson(QByteArray::fromStdString(Gunzip(one.body()))).array();
  ASSERT_EQ(clients.size(), 1);
  EXPECT_EQ(clients[0]["name"].toString(), "node2");
  const QJsonArray samples = clients[0]["samples"].toArray();
  // Sixty ticks lie in the hour before now, but the server reads its clock a little later, which
  // can push the oldest one out.
  EXPECT_GE(samples.size(), 59);
  EXPECT_LE(samples.size(), 60);
  EXPECT_EQ(samples.last()["state"].toString(), "not_responding");
  EXPECT_EQ(samples.first()["state"].toString(), "responding");
  EXPECT_FALSE(clients[0]["hours"].toArray().isEmpty());

  // Six hours in steps of 1800 s are 12 buckets, or 13 when the span begins and ends inside a
  // bucket.
  const auto cluster = Get("/api/v1/history?since=6h&step=1800");
  ASSERT_EQ(cluster.result(), http::status::ok) << cluster.body();
  const QJsonObject summary =
      QJsonDocument::fromJson(QByteArray::fromStdString(cluster.body())).object();
  EXPECT_EQ(summary["step_seconds"].toDouble(), 1800);
  const QJsonArray buckets = summary["buckets"].toArray();
  EXPECT_GE(buckets.size(), 12);
  EXPECT_LE(buckets.size(), 13);
  int ticks = 0;
  QJsonObject last;
  for (const QJsonValue bucket : buckets) {
    ticks += bucket["ticks"].toInt();
    // The newest bucket can be empty: just after a bucket begins, the last tick, a minute old,
    // still lies in the one before. So the last bucket with ticks is the one to check.
    if (bucket["ticks"].toInt() > 0) last = bucket.toObject();
  }
  // All 180 ticks lie within the six hours, and each must be counted in exactly one bucket.
  EXPECT_EQ(ticks, 180);
  EXPECT_EQ(last["responding_max"].toInt(), 1);
  EXPECT_EQ(last["not_responding_max"].toInt(), 1);
  EXPECT_EQ(buckets.first()["ticks"].toInt(), 0) << "six hours back nothing was recorded";

  // By default a day in ten-minute steps.
  const auto day = Get("/api/v1/history");
  ASSERT_EQ(day.result(), http::status::ok);
  const QJsonObject daySummary =
      QJsonDocument::fromJson(QByteArray::fromStdString(day.body())).object();
  EXPECT_EQ(daySummary["step_seconds"].toDouble(), 600);
  // A day of 86400 s in steps of 600 s gives 144 buckets, and one more when the span is not
  // aligned.
  EXPECT_GE(daySummary["buckets"].toArray().size(), 144);

  // A well-formed address without a record is a 404; the queries below cannot be understood or ask
  // for too much, and get 400.
  EXPECT_EQ(Get("/api/v1/history?address=192.0.2.9:21000").result(), http::status::not_found);
  // Besides bad numbers and addresses the list has a parameter that the route does not know, and a
  // pair whose values are fine alone: seven days in steps of 60 s would be 10080 buckets.
  for (const char* bad : {"since=8d", "since=0h", "since=5x", "since=-1h", "since=1h&step=9",
                          "since=7d&step=60", "address=nonsense", "address=192.0.2.1:0",
                          "address=192.0.2.1:99999", "address=::1:21000", "limit=5"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Get(std::string("/api/v1/history?") + bad).result(), http::status::bad_request);
  }
}

// The directory exists but the file was never made. The server must start all the same and report
// the trouble only in the answer to a history request.
TEST_F(HttpServerTest, HistoryWithoutAFileIsUnavailable) {
  QTemporaryDir dir;
  TServeApiOptions options;
  options.HistoryFile = dir.filePath("none.sqlite");
  Serve(std::move(options));
  const auto missing = Get("/api/v1/history");
  EXPECT_EQ(missing.result(), http::status::service_unavailable);
  EXPECT_NE(missing.body().find("No history can be read"), std::string::npos) << missing.body();
  // The service goes on serving after the read that failed.
  EXPECT_EQ(Get("/healthz").result(), http::status::ok);
}

// Commands are reported as true only for the command scope and only when a callback is set; the
// other five combinations give false. Without a token the scope is read, as loopback may read by
// default.
TEST_F(HttpServerTest, SessionTellsWhetherCommandControlsServe) {
  for (const bool withKey : {true, false}) {
    SCOPED_TRACE(withKey ? "with a key" : "without a key");
    TServeApiOptions options;
    options.Tokens = TTokenTable::Parse(
        "viewer read " + TokenHashHex("r") + "\nops command " + TokenHashHex("c") + "\n", "t");
    if (withKey) options.OnCommand = [](TServeCommand) { return TCommandReply{}; };
    Serve(std::move(options));
    const std::string commands = withKey ? "true" : "false";
    for (const auto& [token, body] : std::vector<std::pair<std::string, std::string>>{
             {"", R"({"scope":"read","commands":false})"},
             {"r", R"({"scope":"read","commands":false})"},
             {"c", R"({"scope":"command","commands":)" + commands + "}"}}) {
      const auto answer = token.empty()
                              ? Get("/api/v1/session")
                              : Get("/api/v1/session", {{"Authorization", "Bearer " + token}});
      EXPECT_EQ(answer.result(), http::status::ok) << token;
      EXPECT_EQ(answer.body(), body) << token;
    }
    // A wrong token is no reader's even where loopback may read without one.
    EXPECT_EQ(Get("/api/v1/session", {{"Authorization", "Bearer wrong"}}).result(),
              http::status::unauthorized);
  }
}
