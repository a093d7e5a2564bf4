#pragma once
// TServeApi: what each request gets, from the hub's latest snapshot and events. It decides who
// may read (tokens, loopback) and which route answers; the HTTP server (serve/HttpServer.h)
// reads requests, writes the answers and keeps the event streams.
//
//   GET /healthz                  "ok", to anybody
//   GET /, /page.js, /page.css    the web page (no data in it), to anybody
//   GET /metrics                  the exposition (serve/Exposition.h), gzip when accepted
//   GET /api/v1/clients           every client as JSON (serve/ClientJson.h), gzip when accepted
//   GET /api/v1/clients/IP:PORT   one client, 404 when it is not listed
//   GET /api/v1/alerts            the active alerts as JSON (serve/AlertsJson.h)
//   GET /api/v1/events            the event stream (Server-Sent Events)
//   GET /api/v1/history?...       recorded series (serve/ServeHistory.h), gzip when accepted;
//                                 read on the server's worker thread, 503 while kMaxHistoryWork
//                                 reads wait there
//   GET /api/v1/session           what the caller may do: {"scope": "read" | "command",
//                                 "commands": whether its commands would be taken}, so that
//                                 the page shows command controls only to whom they serve
//   POST /api/v1/commands         a command to listed clients (serve/CommandRequest.h): 202
//                                 once recorded and sent or held until idle, 503 when commands
//                                 are off, 500 when the record of commands cannot be written
//   DELETE /api/v1/pending/IP:PORT cancels the command waiting for that client: 200, 404 when
//                                 none waits
// Answers of the command routes are JSON: what was done, or {"error": "..."}.
//
// Reading needs a token of scope read or command ("Authorization: Bearer TOKEN") unless the
// request comes from a loopback address and loopback reading is allowed. No token or a wrong
// one: 401; too little scope: 403. Commands need a token of scope command, wherever they come
// from. A source with too many wrong tokens in a row gets 429 for
// every token until it has waited. Server thread only: not locked.

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/LruTable.h"
#include "serve/CommandRequest.h"
#include "serve/RequestTarget.h"
#include "serve/ServeHub.h"
#include "serve/Tokens.h"

namespace tovrin {

using THttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using THttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

struct TApiReply {
  THttpResponse Response;
  // The request opened an event stream: Response holds only its header fields, and the events
  // after StreamAfter follow.
  bool Stream = false;
  uint64_t StreamAfter = 0;
  // Set: the answer takes long to make; the server runs it off its I/O thread and sends what it
  // returns instead of Response. It touches nothing of the API.
  std::function<THttpResponse()> Work;
};

struct TServeApiOptions {
  bool LoopbackRead = true;
  TTokenTable Tokens;
  // Wrong tokens a source may present at once, and how many seconds regain one.
  double FailureBurst = 10;
  double FailureRegainSeconds = 6;
  // Milliseconds of a clock that never goes back; empty: the system's.
  std::function<int64_t()> Clock;
  // The history file that /api/v1/history reads; empty: none is recorded (503).
  QString HistoryFile;
  // Take a checked command, or the cancel of a client's pending command, to the roster and
  // return what it made of them (from the server's thread: they wait for the roster's thread a
  // bounded time); empty: commands are off, as without a CommandKeyFile.
  std::function<TCommandReply(TServeCommand)> OnCommand;
  std::function<TCommandReply(TClientAddress, QString AOperator)> OnCancel;
};

class TServeApi {
 public:
  static constexpr int32_t kMaxHistoryWork = 8;

  TServeApi(TServeHub& AHub, TServeApiOptions AOptions);

  TApiReply Handle(const THttpRequest& ARequest, const boost::asio::ip::address& APeer);

 private:
  struct TFailures {
    double Left = -1;  // below zero: not started
    int64_t StampMs = 0;
  };
  // Nothing when the request may read; else the refusal. AName, when given, gets the name of
  // the token presented.
  std::optional<THttpResponse> Refusal(const THttpRequest& ARequest,
                                       const boost::asio::ip::address& APeer, TTokenScope ANeeded,
                                       QString* AName = nullptr);
  // Nothing when a command route may go on, AOperator set to the token's name; else the
  // refusal: another method, no token of scope command, or commands off (AOn false).
  std::optional<THttpResponse> CommandRefusal(const THttpRequest& ARequest,
                                              const boost::asio::ip::address& APeer,
                                              boost::beast::http::verb AMethod, bool AOn,
                                              QString& AOperator);
  THttpResponse Command(const THttpRequest& ARequest, const boost::asio::ip::address& APeer);
  THttpResponse CancelPending(const THttpRequest& ARequest, const boost::asio::ip::address& APeer,
                              std::string_view AAddress);
  THttpResponse Session(const THttpRequest& ARequest, const boost::asio::ip::address& APeer);
  void History(const THttpRequest& ARequest, const TRequestTarget& ATarget, TApiReply& AReply);
  // Whether the source has a wrong token left; counts one more when ACount.
  bool FailureAllowed(const QString& ASource, bool ACount);

  // The renders of one snapshot, made on first use: every scraper and page of that second
  // gets the same bytes without rendering them again.
  struct TRenders {
    std::shared_ptr<const TServeSnapshot> Of;
    std::shared_ptr<const TServeHealth> Health;
    std::optional<std::string> Text, OpenMetrics, Clients;
  };
  const std::string& Rendered(const std::shared_ptr<const TServeSnapshot>& ASnapshot,
                              const std::shared_ptr<const TServeHealth>& AHealth,
                              std::optional<std::string> TRenders::*AWhich);

  TServeHub& FHub;
  TServeApiOptions FOptions;
  TRenders FRenders;
  TLruTable<QString, TFailures> FFailures{4096};
  // History reads handed to the worker and not finished; the worker counts down.
  std::shared_ptr<std::atomic<int32_t>> FHistoryWork = std::make_shared<std::atomic<int32_t>>(0);
};

}  // namespace tovrin
