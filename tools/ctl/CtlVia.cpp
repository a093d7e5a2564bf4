#include "tools/ctl/CtlVia.h"

#include <QJsonDocument>
#include <QUrl>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>

#include "platform/CheckedFile.h"

namespace tovrin {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// A token file holds one token; more than this is not one.
constexpr int64_t kMaxTokenFile = 4096;
constexpr size_t kMaxAnswerBytes = 64 * 1024 * 1024;

// Each step runs as an asynchronous operation to its end: only those heed the stream's timer.
void Finish(net::io_context& AContext, const boost::system::error_code& AError) {
  AContext.run();
  AContext.restart();
  if (AError) throw boost::system::system_error(AError);
}

template <class TStream>
http::response<http::string_body> Exchange(net::io_context& AContext, TStream& AStream,
                                           const http::request<http::string_body>& ARequest) {
  boost::system::error_code error;
  http::async_write(AStream, ARequest,
                    [&](boost::system::error_code AError, size_t) { error = AError; });
  Finish(AContext, error);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxAnswerBytes);
  http::async_read(AStream, buffer, parser,
                   [&](boost::system::error_code AError, size_t) { error = AError; });
  Finish(AContext, error);
  return parser.release();
}

template <class TStream>
void Connect(net::io_context& AContext, TStream& AStream,
             const tcp::resolver::results_type& AEndpoints) {
  boost::system::error_code error;
  AStream.async_connect(
      AEndpoints, [&](boost::system::error_code AError, const tcp::endpoint&) { error = AError; });
  Finish(AContext, error);
}

}  // namespace

TViaService::TViaService(const QString& AUrl, const QString& ATokenFile, int32_t ATimeoutMs)
    : FUrl(AUrl), FTimeoutMs(ATimeoutMs) {
  const QUrl url(AUrl, QUrl::StrictMode);
  const QString scheme = url.scheme();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      url.host().isEmpty() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
    throw EViaError(QStringLiteral("--via takes http://HOST:PORT or https://HOST:PORT, not %1")
                        .arg(AUrl.left(200)));
  FTls = scheme == QLatin1String("https");
  FHost = url.host().toStdString();
  FPort = std::to_string(url.port(FTls ? 443 : 80));
  FPrefix = url.path(QUrl::FullyEncoded).toStdString();
  while (!FPrefix.empty() && FPrefix.back() == '/') FPrefix.pop_back();
  if (ATokenFile.isEmpty())
    throw EViaError(QStringLiteral("--via needs --token-file, a token of scope command"));
  const QByteArray token =
      ReadCheckedFile(ATokenFile, {TFileSecrecy::Secret, kMaxTokenFile}).trimmed();
  if (token.isEmpty() || token.contains('\n') || token.contains(' '))
    throw EViaError(QStringLiteral("%1: holds no single token").arg(ATokenFile));
  FToken = token.toStdString();
}

TViaReply TViaService::Request(const char* AMethod, const QString& APath,
                               const QJsonObject& AJson) const {
  http::request<http::string_body> request(http::string_to_verb(AMethod),
                                           FPrefix + APath.toStdString(), 11);
  request.set(http::field::host, FHost);
  request.set(http::field::user_agent, "tovrin-ctl");
  request.set(http::field::authorization, "Bearer " + FToken);
  request.set(http::field::connection, "close");
  if (request.method() == http::verb::post) {
    request.set(http::field::content_type, "application/json");
    request.body() = QJsonDocument(AJson).toJson(QJsonDocument::Compact).toStdString();
  }
  request.prepare_payload();

  http::response<http::string_body> response;
  try {
    net::io_context context;
    tcp::resolver resolver(context);
    const auto endpoints = resolver.resolve(FHost, FPort);
    const auto timeout = std::chrono::milliseconds(FTimeoutMs);
    if (FTls) {
      ssl::context tls(ssl::context::tls_client);
      tls.set_default_verify_paths();
      tls.set_verify_mode(ssl::verify_peer);
      beast::ssl_stream<beast::tcp_stream> stream(context, tls);
      if (!SSL_set_tlsext_host_name(stream.native_handle(), FHost.c_str()))
        throw EViaError(QStringLiteral("TLS cannot name the host %1").arg(FUrl));
      stream.set_verify_callback(ssl::host_name_verification(FHost));
      beast::get_lowest_layer(stream).expires_after(timeout);
      Connect(context, beast::get_lowest_layer(stream), endpoints);
      boost::system::error_code error;
      stream.async_handshake(ssl::stream_base::client,
                             [&](boost::system::error_code AError) { error = AError; });
      Finish(context, error);
      response = Exchange(context, stream, request);
    } else {
      beast::tcp_stream stream(context);
      stream.expires_after(timeout);
      Connect(context, stream, endpoints);
      response = Exchange(context, stream, request);
    }
  } catch (const boost::system::system_error& error) {
    throw EViaError(QStringLiteral("the service at %1 does not answer: %2")
                        .arg(FUrl, QString::fromStdString(error.code().message())));
  }
  TViaReply reply;
  reply.Status = int(response.result_int());
  const QByteArray body = QByteArray::fromStdString(response.body());
  const QJsonDocument document = QJsonDocument::fromJson(body);
  reply.Json = document.object();
  reply.List = document.array();
  if (reply.Status >= 300)
    reply.Error = reply.Json.contains(QStringLiteral("error"))
                      ? reply.Json.value(QStringLiteral("error")).toString()
                      : QString::fromUtf8(body.left(200)).trimmed();
  return reply;
}

}  // namespace tovrin
