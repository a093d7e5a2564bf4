// Every parser of tovrin-serve's own on arbitrary bytes: request targets and their queries,
// token lines, the header lists that choose a response, a whole request through the HTTP
// library's parser into the API, and command bodies (JSON). None may crash or allocate beyond what
// its input holds; a target that is taken never leads outside its routes.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "serve/CommandRequest.h"
#include "serve/Gzip.h"
#include "serve/HeaderValues.h"
#include "serve/RequestTarget.h"
#include "serve/ServeApi.h"
#include "serve/ServeHistory.h"
#include "serve/Tokens.h"
#include "tests/fuzz/AllocationWatch.h"
#include "tests/fuzz/FuzzSandbox.h"

using namespace tovrin;

namespace {

void CheckTarget(std::string_view AInput) {
  const TTargetResult result = ParseRequestTarget(AInput);
  if (result.Status != 200) return;
  const std::string& path = result.Target.Path;
  for (const char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
  if (path.empty() || path.front() != '/') std::abort();
  if (path.find("/../") != std::string::npos || path.ends_with("/..") ||
      path.find("/./") != std::string::npos || path.ends_with("/."))
    std::abort();
  // A history query that reads stays within its limits.
  const THistoryQueryResult history = ParseHistoryQuery(result.Target);
  if (history.Error.isEmpty()) {
    const THistoryQuery& query = history.Query;
    if (query.SinceMs < 60000 || query.SinceMs > kMaxHistorySinceMs || query.StepMs < 10000 ||
        query.SinceMs / query.StepMs > kMaxHistoryBuckets)
      std::abort();
  }
}

TServeApi& Api() {
  static TServeHub hub;
  static TServeApi api(hub, [] {
    TServeApiOptions options;
    options.LoopbackRead = false;
    options.Tokens = TTokenTable::Parse("t read " + TokenHashHex("fuzz") + "\n", "fuzz");
    return options;
  }());
  return api;
}

void CheckRequest(std::string_view AInput) {
  namespace http = boost::beast::http;
  http::request_parser<http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(64 * 1024);
  parser.eager(true);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(AInput.data(), AInput.size()), ec);
  if (ec || !parser.is_done()) return;
  const TApiReply reply = Api().Handle(parser.get(), boost::asio::ip::make_address("192.0.2.1"));
  // Without the token nothing but the page and the health check is answered with data.
  const std::string_view target = parser.get().target();
  if (reply.Response.result() == http::status::ok && reply.Response.body().size() > 0 &&
      !target.starts_with("/healthz") && !target.starts_with("/page.") && target != "/" &&
      !target.starts_with("/?") && parser.get()[http::field::authorization] != "Bearer fuzz")
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSandboxRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TAllocationWatch watch(Size);
  if (Size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  switch (Data[0] % 5) {
    case 0:
      CheckTarget(input);
      break;
    case 1: {
      QString error;
      const std::optional<TTokenLine> line = ParseTokenLine(input, error);
      if (line && !error.isEmpty()) std::abort();
      try {
        TTokenTable::Parse(QByteArray(input.data(), qsizetype(input.size())), "fuzz");
      } catch (const ETokenFileError&) {
      }
      break;
    }
    case 2:
      HeaderItems(input);
      PreferredLanguage(input);
      AcceptsGzip(input);
      break;
    case 3:
      CheckRequest(input);
      break;
    default: {
      static const std::shared_ptr<TServeSnapshot> listed = [] {
        auto snapshot = std::make_shared<TServeSnapshot>();
        auto info = std::make_shared<TClientInfo>();
        info->SetIPAddress("10.0.0.1");
        info->SetIPPort(21000);
        snapshot->Clients.push_back(
            TClientRecord{info->Address(), TClientStatus::csResponding, info, {}, false, {}});
        return snapshot;
      }();
      const TCommandRequestResult result =
          ParseCommandRequest(QByteArray(input.data(), qsizetype(input.size())), *listed);
      // Only the listed client is ever a target, once.
      if (result.Error.isEmpty() && result.Command.Targets.size() != 1) std::abort();
      const std::optional<TClientAddress> address = ParseClientAddress(input);
      if (address && (address->Port < 0 || address->Port > 65535 || address->IP.isEmpty()))
        std::abort();
      break;
    }
  }
  return 0;
}
