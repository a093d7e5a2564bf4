/*
 * Answers the HTTP requests of the service: commands, the page, metrics and JSON views of the
 * hub's snapshot. Handle parses the target and routes it in an order that matters: command paths
 * check their own token, public paths follow, and the rest pass Refusal before the snapshot is
 * read. Most replies are complete on return, but history hands back work to run and events a
 * position to stream from. Rendered texts and failure counts are members changed here without a
 * lock, so calls to Handle on one object must not overlap.
 */
#include "serve/ServeApi.h"

#include <QFile>
#include <QJsonDocument>

#include "history/HistoryRosterFeed.h"
#include "net/RateLimiter.h"
#include "serve/AlertsJson.h"
#include "serve/ClientJson.h"
#include "serve/Exposition.h"
#include "serve/Gzip.h"
#include "serve/HeaderValues.h"
#include "serve/RequestTarget.h"
#include "serve/ServeHistory.h"

namespace tovrin {

namespace http = boost::beast::http;

namespace {

// The body has to be set before prepare_payload, which derives the Content-Length from it; code
// that changes the body of a finished reply must call it again. Headers may still be added
// afterwards, as the callers do.
THttpResponse Reply(const THttpRequest& ARequest, http::status AStatus, std::string ABody,
                    const char* AContentType = "text/plain; charset=utf-8") {
  THttpResponse response(AStatus, ARequest.version());
  response.set(http::field::server, "tovrin-serve");
  response.set(http::field::content_type, AContentType);
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.keep_alive(ARequest.keep_alive());
  response.body() = std::move(ABody);
  response.prepare_payload();
  return response;
}

THttpResponse Json(const THttpRequest& ARequest, const TCommandReply& AReply) {
  return Reply(ARequest, http::status(AReply.Status), AReply.Json.toStdString() + "\n",
               "application/json");
}

THttpResponse Plain(const THttpRequest& ARequest, http::status AStatus) {
  return Reply(ARequest, AStatus, std::string(http::obsolete_reason(AStatus)) + "\n");
}

// Compressed when the client accepts it; a small body is not worth it.
THttpResponse Data(const THttpRequest& ARequest, std::string ABody, const char* AContentType) {
  // A body of exactly 1024 bytes still goes out as it is; compression starts at 1025.
  const bool gzip = ABody.size() > 1024 && AcceptsGzip(ARequest[http::field::accept_encoding]);
  THttpResponse response =
      Reply(ARequest, http::status::ok, gzip ? Gzip(ABody) : std::move(ABody), AContentType);
  if (gzip) response.set(http::field::content_encoding, "gzip");
  // Set on uncompressed replies too, because the same URL can give either form depending on the
  // request header.
  response.set(http::field::vary, "Accept-Encoding");
  return response;
}

// A resource that cannot be opened gives an empty string, the same as an empty file.
std::string Resource(const char* AName) {
  QFile file(QStringLiteral(":/serve/page/") + QLatin1String(AName));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

THttpResponse Page(const THttpRequest& ARequest, const std::string& APath) {
  // The three files are read on the first call and kept for the life of the process, so each
  // request works on a copy of the text.
  static const std::string html = Resource("index.html");
  static const std::string script = Resource("page.js");
  static const std::string style = Resource("page.css");
  if (APath == "/page.js")
    return Reply(ARequest, http::status::ok, script, "text/javascript; charset=utf-8");
  if (APath == "/page.css")
    return Reply(ARequest, http::status::ok, style, "text/css; charset=utf-8");
  const std::string_view language = PreferredLanguage(ARequest[http::field::accept_language]);
  std::string body = html;
  // index.html must contain exactly this text: if it did not, find would give npos and replace
  // would throw std::out_of_range for English readers.
  const std::string mark = "lang=\"zh-CN\"";
  if (language == "en") body.replace(body.find(mark), mark.size(), "lang=\"en\"");
  THttpResponse response =
      Reply(ARequest, http::status::ok, std::move(body), "text/html; charset=utf-8");
  response.set(http::field::content_language, language == "en" ? "en" : "zh-CN");
  response.set(http::field::vary, "Accept-Language");
  // Everything the page uses comes from here; nothing runs that it did not bring.
  response.set("Content-Security-Policy",
               "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; "
               "form-action 'none'");
  return response;
}

// Accepts digits only, so a sign, a space or an empty text gives nothing. "42" is built as 0 * 10
// + 4, then 4 * 10 + 2.
std::optional<uint64_t> EventID(std::string_view AText) {
  if (AText.empty() || AText.size() > 20) return std::nullopt;
  uint64_t id = 0;
  for (const char c : AText) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + uint64_t(c - '0');
  }
  return id;
}

}  // namespace

TServeApi::TServeApi(TServeHub& AHub, TServeApiOptions AOptions)
    : FHub(AHub), FOptions(std::move(AOptions)) {
  // Filled in here so that FailureAllowed can call the clock without testing it.
  if (!FOptions.Clock) FOptions.Clock = SteadyMilliseconds;
}

// Keeps one text per format and renders it on first use, so repeated requests for the same
// snapshot cost no new formatting. AWhich selects the slot in FRenders. The returned reference
// points into that slot and holds only until a later call replaces it; the callers copy it into
// Data at once.
const std::string& TServeApi::Rendered(const std::shared_ptr<const TServeSnapshot>& ASnapshot,
                                       const std::shared_ptr<const TServeHealth>& AHealth,
                                       std::optional<std::string> TRenders::*AWhich) {
  // Snapshots are compared by pointer, not by content: a new one drops every text, while new
  // health alone leaves the clients JSON in place.
  if (FRenders.Of != ASnapshot) FRenders = TRenders{ASnapshot, AHealth, {}, {}, {}};
  // The health figures are in the exposition only.
  if (FRenders.Health != AHealth) {
    FRenders.Health = AHealth;
    FRenders.Text.reset();
    FRenders.OpenMetrics.reset();
  }
  std::optional<std::string>& render = FRenders.*AWhich;
  if (!render) {
    if (AWhich == &TRenders::Clients)
      render = ClientsJson(*ASnapshot).toStdString();
    else
      render =
          FormatExposition(*ASnapshot,
                           AWhich == &TRenders::OpenMetrics ? TExpositionFormat::efOpenMetrics
                                                            : TExpositionFormat::efPrometheusText,
                           AHealth.get());
  }
  return *render;
}

// A bucket of allowed failures for each source, refilled by elapsed time up to FailureBurst. If
// FailureRegainSeconds were 10, a source with 0 left would have 30000 / 1000 / 10 = 3 after 30
// seconds. With ACount false the call only asks and spends nothing.
bool TServeApi::FailureAllowed(const QString& ASource, bool ACount) {
  TFailures& failures = FFailures.Touch(ASource);
  const int64_t now = FOptions.Clock();
  // A negative count marks an entry not used before, which starts full. Spending happens only from
  // 1 upwards, so a known source never falls below 0 and is not taken for a new one.
  if (failures.Left < 0) {
    failures.Left = FOptions.FailureBurst;
  } else {
    failures.Left =
        std::min(FOptions.FailureBurst, failures.Left + double(now - failures.StampMs) / 1000.0 /
                                                            FOptions.FailureRegainSeconds);
  }
  // Moved on even when the answer is no; otherwise the next call would credit the same elapsed
  // time again.
  failures.StampMs = now;
  if (failures.Left < 1) return false;
  if (ACount) failures.Left -= 1;
  return true;
}

// An empty result means the request may go on; otherwise it holds the reply to send. AName is
// written only when a token was accepted, so a loopback read without one leaves it as it was.
std::optional<THttpResponse> TServeApi::Refusal(const THttpRequest& ARequest,
                                                const boost::asio::ip::address& APeer,
                                                TTokenScope ANeeded, QString* AName) {
  // Covers reading only: a command needs its token from loopback too.
  if (ANeeded == TTokenScope::tsRead && FOptions.LoopbackRead && APeer.is_loopback())
    return std::nullopt;
  const QString source = QString::fromStdString(APeer.to_string());
  const std::string_view authorization = ARequest[http::field::authorization];
  constexpr std::string_view bearer = "Bearer ";
  const auto unauthorized = [&] {
    THttpResponse response = Plain(ARequest, http::status::unauthorized);
    response.set(http::field::www_authenticate, "Bearer realm=\"tovrin\"");
    return response;
  };
  // A missing header reads as an empty view, and substr cuts a short one without throwing. A
  // request without a bearer token gets 401 but is not counted as a failure. Past this line the
  // text has at least the 7 characters that are cut off below.
  if (authorization.substr(0, bearer.size()) != bearer) return unauthorized();
  // A source that guessed wrong too often is not heard, right or wrong, until it has waited.
  if (!FailureAllowed(source, false)) return Plain(ARequest, http::status::too_many_requests);
  const TTokenLine* token = FOptions.Tokens.FindLine(authorization.substr(bearer.size()));
  if (!token) {
    // The one place where a failure is spent, so correct tokens cost a source nothing.
    FailureAllowed(source, true);
    return unauthorized();
  }
  // The token is known but may only read: 403, with no failure counted.
  if (ANeeded == TTokenScope::tsCommand && token->Scope != TTokenScope::tsCommand)
    return Plain(ARequest, http::status::forbidden);
  if (AName) *AName = token->Name;
  return std::nullopt;
}

// The checks shared by both command routes, in the order method, token, switch. The 503 comes
// last, so only a holder of a command token learns that commands are off. AOperator is set once
// the token is accepted.
std::optional<THttpResponse> TServeApi::CommandRefusal(const THttpRequest& ARequest,
                                                       const boost::asio::ip::address& APeer,
                                                       http::verb AMethod, bool AOn,
                                                       QString& AOperator) {
  if (ARequest.method() != AMethod) {
    THttpResponse response = Plain(ARequest, http::status::method_not_allowed);
    response.set(http::field::allow, http::to_string(AMethod));
    return response;
  }
  if (std::optional<THttpResponse> refused =
          Refusal(ARequest, APeer, TTokenScope::tsCommand, &AOperator))
    return refused;
  if (!AOn)
    return Json(ARequest, CommandError(503, QStringLiteral("commands are off: the service has no "
                                                           "CommandKeyFile")));
  return std::nullopt;
}

THttpResponse TServeApi::Command(const THttpRequest& ARequest,
                                 const boost::asio::ip::address& APeer) {
  QString operatorName;
  if (std::optional<THttpResponse> refused =
          CommandRefusal(ARequest, APeer, http::verb::post, bool(FOptions.OnCommand), operatorName))
    return std::move(*refused);
  const std::string_view type = ARequest[http::field::content_type];
  // Drops parameters, so "application/json; charset=utf-8" passes. Without a ';' find gives npos
  // and the whole value is compared.
  if (type.substr(0, type.find(';')) != "application/json")
    return Json(ARequest, CommandError(415, QStringLiteral("the body is application/json")));
  const std::string& body = ARequest.body();
  // The request is parsed against the snapshot current at this moment.
  TCommandRequestResult parsed =
      ParseCommandRequest(QByteArray(body.data(), qsizetype(body.size())), *FHub.Snapshot());
  if (!parsed.Error.isEmpty()) return Json(ARequest, CommandError(400, parsed.Error));
  // The operator is the name of the accepted token; setting it after the parse keeps the body from
  // having a say in it.
  parsed.Command.Operator = operatorName;
  return Json(ARequest, FOptions.OnCommand(std::move(parsed.Command)));
}

THttpResponse TServeApi::CancelPending(const THttpRequest& ARequest,
                                       const boost::asio::ip::address& APeer,
                                       std::string_view AAddress) {
  QString operatorName;
  if (std::optional<THttpResponse> refused = CommandRefusal(ARequest, APeer, http::verb::delete_,
                                                            bool(FOptions.OnCancel), operatorName))
    return std::move(*refused);
  const std::optional<TClientAddress> address = ParseClientAddress(AAddress);
  if (!address)
    return Json(ARequest, CommandError(400, QStringLiteral("the path ends in IP:PORT")));
  return Json(ARequest, FOptions.OnCancel(*address, operatorName));
}

// Tells the caller what its token allows. The command scope is tried first and the kind of refusal
// is then read: no refusal means "command", a 403 means a valid token that can only read, and
// anything else is sent back as it is.
THttpResponse TServeApi::Session(const THttpRequest& ARequest,
                                 const boost::asio::ip::address& APeer) {
  bool command = false;
  if (ARequest[http::field::authorization].empty()) {
    if (std::optional<THttpResponse> refused = Refusal(ARequest, APeer, TTokenScope::tsRead))
      return std::move(*refused);
  } else {
    // A presented token is checked (and a wrong one counted) even where loopback may read.
    std::optional<THttpResponse> refused = Refusal(ARequest, APeer, TTokenScope::tsCommand);
    if (refused && refused->result() != http::status::forbidden) return std::move(*refused);
    command = !refused;
  }
  // True needs both a command token and a handler; a command token on a service without OnCommand
  // gets scope "command" with commands false.
  const bool commands = command && FOptions.OnCommand;
  return Reply(ARequest, http::status::ok,
               std::string("{\"scope\":\"") + (command ? "command" : "read") +
                   "\",\"commands\":" + (commands ? "true" : "false") + "}",
               "application/json");
}

// Checks the query, the configuration and the load in turn, then leaves the reading of the file to
// AReply.Work. On a refusal Work stays unset and Response holds the answer.
void TServeApi::History(const THttpRequest& ARequest, const TRequestTarget& ATarget,
                        TApiReply& AReply) {
  const THistoryQueryResult parsed = ParseHistoryQuery(ATarget);
  if (!parsed.Error.isEmpty()) {
    AReply.Response = Reply(ARequest, http::status::bad_request, parsed.Error.toStdString() + "\n");
    return;
  }
  if (FOptions.HistoryFile.isEmpty()) {
    AReply.Response =
        Reply(ARequest, http::status::service_unavailable, "The service records no history\n");
    return;
  }
  // The test and the increment below are separate steps. Work only ever lowers the count, so the
  // limit holds as long as two calls of History do not overlap.
  if (FHistoryWork->load() >= kMaxHistoryWork) {
    AReply.Response = Plain(ARequest, http::status::service_unavailable);
    AReply.Response.set(http::field::retry_after, "2");
    return;
  }
  // Counted when the work is handed out, not when it starts, so waiting work takes a place too.
  // The work must therefore be run, and just once, or the place is not given back.
  ++*FHistoryWork;
  // The worker gets copies: the request may be gone and the API busy with the next one.
  AReply.Work = [request = THttpRequest(ARequest.base()), file = FOptions.HistoryFile,
                 query = parsed.Query, busy = FHistoryWork] {
    THistoryAnswer answer = AnswerHistory(file, query, HistoryNow());
    // Gives the place back once the answer is there; compressing it is no longer counted.
    --*busy;
    if (answer.Status != 200)
      return Reply(request, http::status(answer.Status), answer.Body.toStdString());
    THttpResponse response = Data(request, answer.Body.toStdString(), "application/json");
    // Tells the client that the samples were cut short, since the status is still 200.
    if (answer.Truncated) response.set("X-Tovrin-Truncated", "samples");
    return response;
  };
}

TApiReply TServeApi::Handle(const THttpRequest& ARequest, const boost::asio::ip::address& APeer) {
  TApiReply reply;
  const TTargetResult target = ParseRequestTarget(ARequest.target());
  // The reply also closes the connection, unlike the other refusals here, which follow the
  // client's keep-alive.
  if (target.Status != 200) {
    reply.Response = Plain(ARequest, http::status(target.Status));
    reply.Response.keep_alive(false);
    return reply;
  }
  const std::string& path = target.Target.Path;
  // The command routes stand before the GET test because they take POST and DELETE; each checks
  // its method itself.
  if (path == "/api/v1/commands") {
    reply.Response = Command(ARequest, APeer);
    return reply;
  }
  constexpr std::string_view pending = "/api/v1/pending/";
  if (path.starts_with(pending)) {
    reply.Response = CancelPending(ARequest, APeer, std::string_view(path).substr(pending.size()));
    return reply;
  }
  if (ARequest.method() != http::verb::get) {
    reply.Response = Plain(ARequest, http::status::method_not_allowed);
    reply.Response.set(http::field::allow, "GET");
    return reply;
  }
  // This route and the page files are answered without a token. A route that shows data of the hub
  // belongs after the Refusal call below.
  if (path == "/healthz") {
    reply.Response = Reply(ARequest, http::status::ok, "ok\n");
    return reply;
  }
  if (path == "/" || path == "/page.js" || path == "/page.css") {
    reply.Response = Page(ARequest, path);
    return reply;
  }
  // A new route has to be added here as well as handled below, or it ends in 404. One that is
  // listed but not handled falls through to the client lookup at the end, where substr throws if
  // the path is shorter than the prefix.
  const bool known = path == "/metrics" || path == "/api/v1/clients" ||
                     path.starts_with("/api/v1/clients/") || path == "/api/v1/events" ||
                     path == "/api/v1/alerts" || path == "/api/v1/history" ||
                     path == "/api/v1/session";
  if (!known) {
    reply.Response = Plain(ARequest, http::status::not_found);
    return reply;
  }
  if (std::optional<THttpResponse> refused = Refusal(ARequest, APeer, TTokenScope::tsRead)) {
    reply.Response = std::move(*refused);
    return reply;
  }
  // Held for the rest of the call, so the answer comes from one state even if the hub moves on to
  // a newer snapshot meanwhile.
  const std::shared_ptr<const TServeSnapshot> snapshot = FHub.Snapshot();
  if (path == "/metrics") {
    // Chosen once and used for both the text and the Content-Type, which have to agree.
    const TExpositionFormat format = ExpositionFormatFor(ARequest[http::field::accept]);
    reply.Response =
        Data(ARequest,
             Rendered(snapshot, FHub.Health(),
                      format == TExpositionFormat::efOpenMetrics ? &TRenders::OpenMetrics
                                                                 : &TRenders::Text),
             ExpositionContentType(format));
    return reply;
  }
  if (path == "/api/v1/clients") {
    reply.Response =
        Data(ARequest, Rendered(snapshot, FHub.Health(), &TRenders::Clients), "application/json");
    return reply;
  }
  if (path == "/api/v1/session") {
    reply.Response = Session(ARequest, APeer);
    return reply;
  }
  if (path == "/api/v1/history") {
    History(ARequest, target.Target, reply);
    return reply;
  }
  if (path == "/api/v1/alerts") {
    reply.Response =
        Data(ARequest, AlertsJson(snapshot->Alerts.get()).toStdString(), "application/json");
    return reply;
  }
  if (path == "/api/v1/events") {
    // A browser that reconnects names the last id it saw; a script may give it in the query.
    std::string_view last = ARequest["Last-Event-ID"];
    if (last.empty()) last = target.Target.Param("last_event_id");
    // Without an id the stream starts at the newest event, so nothing older is replayed; a
    // malformed id gives nothing and is answered with 400.
    std::optional<uint64_t> after = last.empty() ? FHub.LastEventID() : EventID(last);
    if (!after) {
      reply.Response = Plain(ARequest, http::status::bad_request);
      return reply;
    }
    // An id from before a restart of the service is newer than anything kept: all is new.
    if (*after > FHub.LastEventID()) after = 0;
    // Response carries the headers with an empty body; the caller goes on with the events after
    // StreamAfter. If the last id is 12 and the client names 40, that is 0.
    reply.Stream = true;
    reply.StreamAfter = *after;
    reply.Response = Reply(ARequest, http::status::ok, {}, "text/event-stream; charset=utf-8");
    reply.Response.keep_alive(false);
    return reply;
  }
  const std::string_view address =
      std::string_view(path).substr(std::string_view("/api/v1/clients/").size());
  // The last colon separates the port, so the IPv6 form "::1:21000" splits into "::1" and "21000".
  const size_t colon = address.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view ip = address.substr(0, colon);
    const std::string_view port = address.substr(colon + 1);
    // IP and port are compared as text, so they must be spelled as the record prints them: port
    // "021000" does not match 21000.
    for (const TClientRecord& client : snapshot->Clients)
      if (client.Address.IP.toStdString() == ip && std::to_string(client.Address.Port) == port) {
        reply.Response = Reply(
            ARequest, http::status::ok,
            QJsonDocument(ServeClientJson(client)).toJson(QJsonDocument::Compact).toStdString(),
            "application/json");
        return reply;
      }
  }
  // Reached both by an address without a colon and by a client that is not in the snapshot.
  reply.Response = Plain(ARequest, http::status::not_found);
  return reply;
}

}  // namespace tovrin
