#pragma once
// THttpServer: HTTP/1.1 with keep-alive, optionally over TLS, on one thread of its own (an
// I/O context of the HTTP library, not a thread per connection), in front of a TServeApi.
//
// Limits, so that hostile or slow clients cost bounded memory and never the roster's thread:
// request header bytes (431 beyond), body bytes (413), open connections (a connection beyond is
// closed at once), a deadline for each request from the first wait on (slow clients, idle
// keep-alive connections: closed), open event streams (503 beyond), and the bytes an event
// stream may fall behind (closed beyond; its browser reconnects and resumes by id).
//
// Start binds every endpoint and throws EServeError naming the one that fails; Stop closes the
// listeners and every connection and joins the thread. Create, start, stop and destroy it on one
// thread; the API is called on the server's thread only.

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "serve/ServeApi.h"
#include "serve/ServeHub.h"

namespace tovrin {

class EServeError : public Exception {
  using Exception::Exception;
};

struct THttpLimits {
  size_t HeaderBytes = 16 * 1024;
  size_t BodyBytes = 64 * 1024;
  int32_t Connections = 2048;
  std::chrono::milliseconds RequestTime{15000};
  int32_t Streams = 256;
  size_t StreamBacklogBytes = 1 << 20;
  std::chrono::milliseconds StreamHeartbeat{15000};
};

struct THttpEndpoint {
  std::string Address;  // a numeric IPv4 or IPv6 address
  uint16_t Port = 0;    // 0: any free port (tests)
};

struct TTlsFiles {
  QString Certificate;  // PEM, the chain
  QString Key;          // PEM, read as a secret (platform/CheckedFile.h)
};

class THttpServer {
 public:
  THttpServer(TServeHub& AHub, TServeApi& AApi, THttpLimits ALimits = {},
              std::optional<TTlsFiles> ATls = std::nullopt);
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  void Start(const std::vector<THttpEndpoint>& AEndpoints);
  void Stop();
  // The ports bound, in the order of the endpoints.
  std::vector<uint16_t> Ports() const;
  // Connections open now (any thread).
  int32_t OpenConnections() const;

  class TImpl;

 private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace tovrin
