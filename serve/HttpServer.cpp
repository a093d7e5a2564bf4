/*
 * Accepts TCP or TLS connections and runs each as a session that reads a request, has the API
 * answer it, writes the answer and reads again, or turns into an event stream. The handlers run on
 * the one thread of an I/O context; slow answers are computed on a worker and posted back. A
 * session lives through the shared pointers in its pending handlers, so closing its socket ends
 * those handlers and then the session. Start binds, then accepts, then starts the thread; Stop
 * detaches the hub, closes listeners and sessions, then ends the context and the worker.
 */
#include "serve/HttpServer.h"

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <deque>
#include <set>
#include <thread>

#include "platform/CheckedFile.h"

namespace tovrin {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;

namespace {

// What the server holds of every connection, to close them all at Stop and to feed the event
// streams.
class ISession {
 public:
  virtual ~ISession() = default;
  virtual void Close() = 0;
  // An event stream takes the hub's new events (or a heartbeat); other sessions ignore it.
  virtual void Deliver(bool AHeartbeat) = 0;
};

// An event with id 7 becomes a line "id: 7", a line "data: " with its JSON, and a blank line that
// ends it. No events give an empty text, which Deliver and Queue test for.
std::string EventText(const std::vector<TServeEvent>& AEvents) {
  std::string text;
  for (const TServeEvent& event : AEvents) {
    text += "id: " + std::to_string(event.ID) + "\ndata: ";
    // The JSON is compact: it holds no line feed that would end the field.
    text.append(event.Json.constData(), size_t(event.Json.size()));
    text += "\n\n";
  }
  return text;
}

}  // namespace

class THttpServer::TImpl {
 public:
  TImpl(TServeHub& AHub, TServeApi& AApi, THttpLimits ALimits)
      : Hub(AHub), Api(AApi), Limits(ALimits) {}

  TServeHub& Hub;
  TServeApi& Api;
  THttpLimits Limits;
  // Server thread only, but for the two counts.
  std::set<ISession*> Sessions;
  int32_t StreamCount = 0;
  std::atomic<int32_t> Connections{0};
  // True while a delivery is posted but has not begun.
  std::atomic<bool> DeliveryPosted{false};
  std::optional<ssl::context> Tls;
  // Handlers still waiting here are destroyed with the context and may hold the last reference to
  // a session, whose destructor writes to Sessions and the two counts. So those are declared
  // before it, while the acceptors and the timer, which need it, come after.
  net::io_context Context{1};
  // Accept keeps a reference to its element, so nothing may be added once accepting has begun.
  std::vector<tcp::acceptor> Acceptors;
  std::vector<uint16_t> Ports;
  std::optional<net::steady_timer> Heartbeat;
  std::thread Thread;
  // Answers that take long (reads of the history) are made here, one at a time, so that the
  // I/O thread keeps serving. Declared after Context: its waiting sessions go before Context.
  net::thread_pool Worker{1};

  void Accept(tcp::acceptor& AAcceptor);
  void Deliver(bool AHeartbeat) {
    // A session may close and leave the set while it is fed.
    const std::vector<ISession*> sessions(Sessions.begin(), Sessions.end());
    for (ISession* session : sessions)
      if (Sessions.count(session)) session->Deliver(AHeartbeat);
  }
  // Rearms itself after each round. A cancelled wait comes with an error and ends the chain, which
  // is how Stop ends it.
  void ScheduleHeartbeat() {
    Heartbeat->expires_after(Limits.StreamHeartbeat);
    Heartbeat->async_wait([this](beast::error_code ec) {
      if (ec) return;
      Deliver(true);
      ScheduleHeartbeat();
    });
  }
};

namespace {

// One connection, with the same code for plain and TLS streams: get_lowest_layer reaches the TCP
// stream with its socket and deadline in both. The handlers capture shared_from_this, so a session
// must be made by make_shared, and Run cannot be called from the constructor.
template <class TStream>
class TSession : public ISession, public std::enable_shared_from_this<TSession<TStream>> {
 public:
  TSession(THttpServer::TImpl& AServer, TStream AStream, net::ip::address APeer)
      : FServer(AServer), FStream(std::move(AStream)), FPeer(std::move(APeer)) {
    FServer.Sessions.insert(this);
  }
  // Accept counted the connection before it made the session; the count is given back here, with
  // the stream's place if OpenStream took one.
  ~TSession() override {
    FServer.Sessions.erase(this);
    if (FStreaming) --FServer.StreamCount;
    --FServer.Connections;
  }

  // A failed TLS handshake starts nothing further: the last reference goes with the handler, and
  // the connection ends with the session.
  void Run() {
    if constexpr (std::is_same_v<TStream, beast::tcp_stream>) {
      Read();
    } else {
      beast::get_lowest_layer(FStream).expires_after(FServer.Limits.RequestTime);
      FStream.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (!ec) self->Read();
                              });
    }
  }

  // The pending reads and writes end with an error, and their handlers then let go of the session.
  // Errors are ignored because the peer may be gone already.
  void Close() override {
    beast::error_code ignored;
    beast::get_lowest_layer(FStream).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(FStream).close();
  }

  // FLastID moves on with what is queued, not with what is written: with FLastID 5 and events 6
  // and 7 it becomes 7, and the next call asks only for later ones. A heartbeat goes out only when
  // there is no event; a line that begins with a colon is a comment to the browser.
  void Deliver(bool AHeartbeat) override {
    if (!FStreaming) return;
    std::vector<TServeEvent> events = FServer.Hub.EventsAfter(FLastID);
    if (!events.empty()) FLastID = events.back().ID;
    std::string text = EventText(events);
    if (text.empty() && AHeartbeat) text = ": heartbeat\n\n";
    Queue(std::move(text));
  }

 private:
  // A parser reads one message only, so each request gets a new one. FBuffer stays, as it may
  // already hold the start of the next request.
  void Read() {
    FParser.emplace();
    FParser->header_limit(std::uint32_t(FServer.Limits.HeaderBytes));
    FParser->body_limit(FServer.Limits.BodyBytes);
    // One deadline from the wait for the request to its last byte: idle keep-alive
    // connections and clients that trickle go alike.
    beast::get_lowest_layer(FStream).expires_after(FServer.Limits.RequestTime);
    http::async_read(
        FStream, FBuffer, *FParser,
        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->Received(ec); });
  }

  // Failed reads that deserve an answer get 431, 413 or 400; where the client has gone or its time
  // is up, the connection just closes. A good request goes one of three ways: a stream, work for
  // the worker, or an answer at once.
  void Received(beast::error_code ec) {
    if (ec == http::error::header_limit)
      return Refuse(http::status::request_header_fields_too_large);
    if (ec == http::error::body_limit) return Refuse(http::status::payload_too_large);
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == net::error::operation_aborted || ec == net::error::eof ||
        ec == net::error::connection_reset || ec == ssl::error::stream_truncated)
      return Close();
    if (ec) return Refuse(http::status::bad_request);
    const THttpRequest& request = FParser->get();
    TApiReply reply = FServer.Api.Handle(request, FPeer);
    if (reply.Stream) return OpenStream(std::move(reply));
    if (reply.Work) {
      // The worker only computes; the response is posted back because the stream is used on the
      // server's thread. The next read starts after Write is done, so answers keep the order of
      // the requests.
      net::post(FServer.Worker, [self = this->shared_from_this(), work = std::move(reply.Work)] {
        net::post(self->FServer.Context,
                  [self, response = work()]() mutable { self->Write(std::move(response)); });
      });
      return;
    }
    Write(std::move(reply.Response));
  }

  // A request that did not read: answered, then the connection ends.
  void Refuse(http::status AStatus) {
    THttpResponse response(AStatus, 11);
    response.set(http::field::server, "tovrin-serve");
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::string(http::obsolete_reason(AStatus)) + "\n";
    response.keep_alive(false);
    response.prepare_payload();
    Write(std::move(response));
  }

  // The response is kept in a member because the asynchronous write refers to it until its handler
  // runs. Then its own keep-alive flag decides between ending the connection and reading the next
  // request.
  void Write(THttpResponse AResponse) {
    FResponse = std::move(AResponse);
    beast::get_lowest_layer(FStream).expires_after(FServer.Limits.RequestTime);
    http::async_write(FStream, FResponse,
                      [self = this->shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) return self->Close();
                        if (!self->FResponse.keep_alive()) return self->Shut();
                        self->Read();
                      });
  }

  // TLS sends its closing message first, so that the client can tell a finished answer from a cut
  // one; plain TCP closes at once.
  void Shut() {
    if constexpr (std::is_same_v<TStream, beast::tcp_stream>) {
      Close();
    } else {
      beast::get_lowest_layer(FStream).expires_after(std::chrono::seconds(2));
      FStream.async_shutdown(
          [self = this->shared_from_this()](beast::error_code) { self->Close(); });
    }
  }

  // With the default of 256 streams the 257th gets a 503. That one stays an ordinary answer with
  // FStreaming false, so the destructor does not give back a place that was never taken.
  void OpenStream(TApiReply AReply) {
    if (FServer.StreamCount >= FServer.Limits.Streams) {
      THttpResponse busy = std::move(AReply.Response);
      busy.result(http::status::service_unavailable);
      busy.set(http::field::content_type, "text/plain; charset=utf-8");
      busy.set(http::field::retry_after, "10");
      busy.body() = "Service Unavailable\n";
      busy.prepare_payload();
      return Write(std::move(busy));
    }
    ++FServer.StreamCount;
    FStreaming = true;
    FLastID = AReply.StreamAfter;
    // The header goes without a length: the body is the stream, until either side closes.
    FStreamHeader.emplace(http::status::ok, 11);
    for (const auto& field : AReply.Response.base())
      FStreamHeader->set(field.name_string(), field.value());
    FStreamHeader->erase(http::field::content_length);
    FStreamHeader->keep_alive(false);
    FHeaderSerializer.emplace(*FStreamHeader);
    beast::get_lowest_layer(FStream).expires_after(FServer.Limits.RequestTime);
    // Set before the header is written: events delivered meanwhile only queue, so none can mix
    // with the header.
    FWriting = true;
    http::async_write_header(FStream, *FHeaderSerializer,
                             [self = this->shared_from_this()](beast::error_code ec, size_t) {
                               self->FWriting = false;
                               if (ec) return self->Close();
                               // The browser retries after 2 s when the stream ends.
                               self->Queue("retry: 2000\n\n");
                               self->Deliver(false);
                               self->WatchForClose();
                             });
  }

  // A stream's client sends nothing more; a read that ends tells that it went away.
  void WatchForClose() {
    FStream.async_read_some(net::buffer(FDiscard),
                            [self = this->shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) return self->Close();
                              self->WatchForClose();
                            });
  }

  // FBacklog also counts the text being written, until its write is done. A backlog equal to the
  // limit is still allowed; one byte more closes the connection.
  void Queue(std::string AText) {
    if (AText.empty()) return;
    FBacklog += AText.size();
    FPending.push_back(std::move(AText));
    if (FBacklog > FServer.Limits.StreamBacklogBytes) return Close();
    WriteNext();
  }

  // One write at a time, since two at once would mix their bytes; each handler calls this again
  // until the queue is empty. The buffer points into the front string, which a deque leaves in
  // place while others are added behind it, and which is removed only after the write.
  void WriteNext() {
    if (FWriting || FPending.empty()) return;
    FWriting = true;
    beast::get_lowest_layer(FStream).expires_after(FServer.Limits.RequestTime);
    net::async_write(FStream, net::buffer(FPending.front()),
                     [self = this->shared_from_this()](beast::error_code ec, size_t) {
                       self->FWriting = false;
                       if (ec) return self->Close();
                       self->FBacklog -= self->FPending.front().size();
                       self->FPending.pop_front();
                       if (self->FPending.empty())
                         beast::get_lowest_layer(self->FStream).expires_never();
                       self->WriteNext();
                     });
  }

  THttpServer::TImpl& FServer;
  TStream FStream;
  net::ip::address FPeer;
  beast::flat_buffer FBuffer;  // bounded by the parser's limits
  std::optional<http::request_parser<http::string_body>> FParser;
  THttpResponse FResponse;
  bool FStreaming = false;
  uint64_t FLastID = 0;
  std::optional<http::response<http::empty_body>> FStreamHeader;
  std::optional<http::response_serializer<http::empty_body>> FHeaderSerializer;
  std::deque<std::string> FPending;
  size_t FBacklog = 0;
  bool FWriting = false;
  char FDiscard[512];
};

}  // namespace

// Takes one connection, then calls itself for the next, until the acceptor is closed. The limit is
// checked and the count raised on the server's thread, so no other accept can come between.
void THttpServer::TImpl::Accept(tcp::acceptor& AAcceptor) {
  AAcceptor.async_accept([this, &AAcceptor](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !AAcceptor.is_open()) return;
    if (!ec) {
      beast::error_code peerError;
      const tcp::endpoint peer = socket.remote_endpoint(peerError);
      // Beyond the limit a connection is closed before anything is read from it.
      if (peerError || Connections.load() >= Limits.Connections) {
        socket.close(peerError);
      } else {
        ++Connections;
        // Small event texts leave at once instead of waiting to be joined with later ones.
        socket.set_option(tcp::no_delay(true), peerError);
        beast::tcp_stream stream(std::move(socket));
        if (Tls) {
          std::make_shared<TSession<beast::ssl_stream<beast::tcp_stream>>>(
              *this, beast::ssl_stream<beast::tcp_stream>(std::move(stream), *Tls), peer.address())
              ->Run();
        } else {
          std::make_shared<TSession<beast::tcp_stream>>(*this, std::move(stream), peer.address())
              ->Run();
        }
      }
    }
    // Out of descriptors and the like: the next accept tries again.
    Accept(AAcceptor);
  });
}

THttpServer::THttpServer(TServeHub& AHub, TServeApi& AApi, THttpLimits ALimits,
                         std::optional<TTlsFiles> ATls)
    : FImpl(std::make_unique<TImpl>(AHub, AApi, ALimits)) {
  if (!ATls) return;
  ssl::context& tls = FImpl->Tls.emplace(ssl::context::tls_server);
  // TLS 1.2 is the lowest version left.
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                  ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                  ssl::context::single_dh_use);
  try {
    tls.use_certificate_chain_file(ATls->Certificate.toStdString());
  } catch (const boost::system::system_error& error) {
    throw EServeError(QStringLiteral("TLS certificate %1 cannot be used: %2")
                          .arg(ATls->Certificate, QString::fromStdString(error.code().message())));
  }
  // The key goes through ReadCheckedFile and reaches the library as bytes, not as a path.
  QByteArray key;
  try {
    key = ReadCheckedFile(ATls->Key, {TFileSecrecy::Secret, 1 << 20});
  } catch (const ECheckedFileError& error) {
    throw EServeError(QStringLiteral("TLS key %1").arg(error.Message()));
  }
  try {
    tls.use_private_key(net::buffer(key.constData(), size_t(key.size())), ssl::context::pem);
  } catch (const boost::system::system_error& error) {
    throw EServeError(QStringLiteral("TLS key %1 cannot be used: %2")
                          .arg(ATls->Key, QString::fromStdString(error.code().message())));
  }
}

THttpServer::~THttpServer() { Stop(); }

// The first endpoint that fails throws before anything is accepted and before the thread exists,
// so Stop then returns at once.
void THttpServer::Start(const std::vector<THttpEndpoint>& AEndpoints) {
  TImpl& impl = *FImpl;
  for (const THttpEndpoint& endpoint : AEndpoints) {
    const QString name =
        QStringLiteral("%1:%2").arg(QString::fromStdString(endpoint.Address)).arg(endpoint.Port);
    beast::error_code ec;
    const net::ip::address address = net::ip::make_address(endpoint.Address, ec);
    if (ec)
      throw EServeError(QStringLiteral("Cannot listen on %1: not a numeric address").arg(name));
    tcp::acceptor& acceptor = impl.Acceptors.emplace_back(impl.Context);
    const tcp::endpoint at(address, endpoint.Port);
    acceptor.open(at.protocol(), ec);
    // Each step runs only if the ones before it succeeded, so ec keeps the first error.
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(at, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
      throw EServeError(QStringLiteral("Cannot listen on %1: %2")
                            .arg(name, QString::fromStdString(ec.message())));
    // Asked of the socket, because for port 0 the system chose the number.
    impl.Ports.push_back(acceptor.local_endpoint().port());
  }
  // Only now that all are in the vector: its growth would move an acceptor that a pending accept
  // refers to.
  for (tcp::acceptor& acceptor : impl.Acceptors) impl.Accept(acceptor);
  impl.Heartbeat.emplace(impl.Context);
  impl.ScheduleHeartbeat();
  impl.Hub.SetOnEvent([&impl] {
    // One delivery for a burst of events.
    if (impl.DeliveryPosted.exchange(true)) return;
    net::post(impl.Context, [&impl] {
      // Cleared before the hub is read: an event added during the delivery posts another one
      // instead of being left until the next.
      impl.DeliveryPosted = false;
      impl.Deliver(false);
    });
  });
  impl.Thread = std::thread([&impl] { impl.Context.run(); });
}

// Without a running thread there is nothing to do, so the destructor can call this after an
// explicit Stop.
void THttpServer::Stop() {
  TImpl& impl = *FImpl;
  if (!impl.Thread.joinable()) return;
  impl.Hub.SetOnEvent({});
  // Posted, because the acceptors, the timer and the sessions are used on the server's thread.
  net::post(impl.Context, [&impl] {
    for (tcp::acceptor& acceptor : impl.Acceptors) {
      beast::error_code ignored;
      acceptor.close(ignored);
    }
    impl.Heartbeat->cancel();
    const std::vector<ISession*> sessions(impl.Sessions.begin(), impl.Sessions.end());
    for (ISession* session : sessions) session->Close();
  });
  // Closed sockets end their handlers at once; a TLS shutdown waits at most its 2 s, which
  // this does not wait for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (impl.Connections.load() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  impl.Context.stop();
  impl.Thread.join();
  // Work not yet begun is dropped and the running one is waited for; what it posts to the stopped
  // context does not run.
  impl.Worker.stop();
  impl.Worker.join();
}

std::vector<uint16_t> THttpServer::Ports() const { return FImpl->Ports; }

int32_t THttpServer::OpenConnections() const { return FImpl->Connections.load(); }

}  // namespace tovrin
