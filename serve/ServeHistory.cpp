#include "serve/ServeHistory.h"

#include <boost/asio/ip/address_v4.hpp>
#include <charconv>

#include "history/HistoryJson.h"
#include "platform/Exceptions.h"

namespace tovrin {

namespace {

std::optional<int64_t> WholeNumber(std::string_view AText) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  if (error != std::errc() || end != AText.data() + AText.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<int64_t> DurationMs(std::string_view AText) {
  if (AText.size() < 2 || AText.size() > 8) return std::nullopt;
  int64_t unit = 0;
  switch (AText.back()) {
    case 'm':
      unit = 60 * 1000;
      break;
    case 'h':
      unit = 3600 * 1000;
      break;
    case 'd':
      unit = 24 * 3600 * 1000;
      break;
    default:
      return std::nullopt;
  }
  const std::optional<int64_t> count = WholeNumber(AText.substr(0, AText.size() - 1));
  if (!count || *count < 1 || *count > kMaxHistorySinceMs / unit) return std::nullopt;
  return *count * unit;
}

std::optional<TClientAddress> Address(std::string_view AText) {
  const size_t colon = AText.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  boost::system::error_code error;
  const auto ip = boost::asio::ip::make_address_v4(std::string(AText.substr(0, colon)), error);
  const std::optional<int64_t> port = WholeNumber(AText.substr(colon + 1));
  if (error || !port || *port < 1 || *port > 65535) return std::nullopt;
  return TClientAddress{QString::fromStdString(ip.to_string()), int32_t(*port)};
}

}  // namespace

THistoryQueryResult ParseHistoryQuery(const TRequestTarget& ATarget) {
  THistoryQueryResult result;
  THistoryQuery& query = result.Query;
  for (const auto& [name, value] : ATarget.Query)
    if (name != "address" && name != "since" && name != "step") {
      result.Error = QStringLiteral("unknown parameter %1; history takes address, since and step")
                         .arg(QString::fromStdString(name).left(64));
      return result;
    }
  if (const std::string_view address = ATarget.Param("address"); !address.empty()) {
    query.Client = Address(address);
    if (!query.Client) {
      result.Error = QStringLiteral("address is not IPv4:PORT");
      return result;
    }
  }
  if (const std::string_view since = ATarget.Param("since"); !since.empty()) {
    const std::optional<int64_t> ms = DurationMs(since);
    if (!ms) {
      result.Error = QStringLiteral("since is not a whole number of m, h or d from 1m to 7d");
      return result;
    }
    query.SinceMs = *ms;
  }
  // The default keeps some 144 buckets, whole minutes: 10 minutes for a day.
  const int64_t minute = 60 * 1000;
  query.StepMs = (query.SinceMs / 144 + minute - 1) / minute * minute;
  if (const std::string_view step = ATarget.Param("step"); !step.empty()) {
    const std::optional<int64_t> seconds = WholeNumber(step);
    if (!seconds || *seconds < 10 || *seconds > kMaxHistorySinceMs / 1000 ||
        query.SinceMs / (*seconds * 1000) > kMaxHistoryBuckets) {
      result.Error = QStringLiteral("step is not 10 seconds or more, at most %1 buckets")
                         .arg(kMaxHistoryBuckets);
      return result;
    }
    query.StepMs = *seconds * 1000;
  }
  return result;
}

THistoryAnswer AnswerHistory(const QString& AFileName, const THistoryQuery& AQuery, int64_t ANow) {
  const int64_t from = ANow - AQuery.SinceMs;
  const int64_t to = ANow + 1;
  try {
    THistoryReader reader(AFileName);
    if (!AQuery.Client) {
      // Buckets on whole steps, so that the chart's columns stay put from one poll to the next.
      const int64_t start = HistoryFloor(from, AQuery.StepMs);
      return {200, FormatClusterHistoryJson(reader.ClusterSummary(start, to, AQuery.StepMs), start,
                                            to, AQuery.StepMs)};
    }
    for (const THistoryClient& client : reader.Clients()) {
      if (!(client.Address == *AQuery.Client)) continue;
      TClientHistory history{client, reader.Samples(client.Id, from, to),
                             reader.Rollups(client.Id, HistoryFloor(from, kHistoryHourMs), to)};
      const bool truncated = history.Samples.size() > kMaxSamples;
      if (truncated)
        history.Samples.erase(history.Samples.begin(),
                              history.Samples.end() - ptrdiff_t(kMaxSamples));
      return {200, FormatHistoryJson({history}), truncated};
    }
    return {404, "No history of that client\n"};
  } catch (const EHistoryUnavailable& error) {
    return {503, "No history can be read: " + error.Message().toUtf8() + "\n"};
  } catch (const Exception& error) {
    return {503, "The history cannot be read: " + error.Message().toUtf8() + "\n"};
  }
}

}  // namespace tovrin
