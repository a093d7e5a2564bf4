#include "tools/serve/ServeOptions.h"

#include <boost/asio/ip/address.hpp>

namespace tovrin {

std::optional<THttpEndpoint> ParseEndpoint(const QString& AText) {
  const qsizetype colon = AText.lastIndexOf(QLatin1Char(':'));
  if (colon <= 0) return std::nullopt;
  QString host = AText.left(colon);
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
    host = host.mid(1, host.size() - 2);
  else if (host.contains(QLatin1Char(':')))
    return std::nullopt;  // IPv6 goes in brackets
  bool ok = false;
  const int port = AText.mid(colon + 1).toInt(&ok);
  if (!ok || port < 0 || port > 65535) return std::nullopt;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(host.toStdString(), ec);
  if (ec) return std::nullopt;
  return THttpEndpoint{address.to_string(), uint16_t(port)};
}

std::optional<TServeOptions> ParseServeOptions(const QStringList& AArguments, QString& AError) {
  TServeOptions options;
  QStringList rest = AArguments.mid(1);
  if (rest.size() >= 2 && rest[0] == QLatin1String("token") && rest[1] == QLatin1String("add")) {
    options.Action = TServeOptions::saTokenAdd;
    rest = rest.mid(2);
    if (rest.isEmpty() || rest[0].startsWith(QLatin1Char('-'))) {
      AError = QStringLiteral("token add needs a NAME");
      return std::nullopt;
    }
    options.TokenName = rest.takeFirst();
    if (!ValidTokenName(options.TokenName)) {
      AError = QStringLiteral("a token NAME has only A-Z a-z 0-9 . _ - (1 to 64 of them)");
      return std::nullopt;
    }
  }
  for (qsizetype i = 0; i < rest.size(); ++i) {
    const QString& option = rest[i];
    const auto value = [&](QString& ATarget) {
      if (i + 1 >= rest.size()) {
        AError = QStringLiteral("%1 needs a value").arg(option);
        return false;
      }
      ATarget = rest[++i];
      return true;
    };
    QString text;
    if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
      options.Action = TServeOptions::saHelp;
      return options;
    } else if (option == QLatin1String("--version")) {
      options.Action = TServeOptions::saVersion;
      return options;
    } else if (option == QLatin1String("--token-file")) {
      if (!value(options.TokenFile)) return std::nullopt;
    } else if (option == QLatin1String("--scope") && options.Action == TServeOptions::saTokenAdd) {
      if (!value(text)) return std::nullopt;
      const std::optional<TTokenScope> scope = ParseTokenScope(text.toStdString());
      if (!scope) {
        AError = QStringLiteral("--scope is read or command, not %1").arg(text);
        return std::nullopt;
      }
      options.TokenScope = *scope;
    } else if (options.Action == TServeOptions::saTokenAdd) {
      AError = QStringLiteral("token add takes --scope and --token-file, not %1").arg(option);
      return std::nullopt;
    } else if (option == QLatin1String("--listen")) {
      if (!value(text)) return std::nullopt;
      const std::optional<THttpEndpoint> endpoint = ParseEndpoint(text);
      if (!endpoint) {
        AError =
            QStringLiteral("--listen takes ADDR:PORT with a numeric address, not %1").arg(text);
        return std::nullopt;
      }
      options.Listen.push_back(*endpoint);
    } else if (option == QLatin1String("--share-dir")) {
      if (!value(options.ShareDir)) return std::nullopt;
    } else if (option == QLatin1String("--tls-cert")) {
      if (!value(options.TlsCert)) return std::nullopt;
    } else if (option == QLatin1String("--tls-key")) {
      if (!value(options.TlsKey)) return std::nullopt;
    } else if (option == QLatin1String("--udp-port")) {
      if (!value(text)) return std::nullopt;
      bool ok = false;
      const int port = text.toInt(&ok);
      if (!ok || port < 1 || port > 65535) {
        AError = QStringLiteral("--udp-port takes a port from 1 to 65535, not %1").arg(text);
        return std::nullopt;
      }
      options.UdpPort = port;
    } else {
      AError = QStringLiteral("unknown option %1").arg(option);
      return std::nullopt;
    }
  }
  if (options.Action == TServeOptions::saTokenAdd && options.TokenFile.isEmpty()) {
    AError = QStringLiteral("token add needs --token-file FILE");
    return std::nullopt;
  }
  if (options.TlsCert.isEmpty() != options.TlsKey.isEmpty()) {
    AError = QStringLiteral("--tls-cert and --tls-key go together");
    return std::nullopt;
  }
  if (options.Listen.empty()) options.Listen.push_back({"127.0.0.1", kDefaultServePort});
  return options;
}

QString MissingForListen(const TServeOptions& AOptions) {
  for (const THttpEndpoint& endpoint : AOptions.Listen) {
    if (boost::asio::ip::make_address(endpoint.Address).is_loopback()) continue;
    QStringList missing;
    if (AOptions.TlsCert.isEmpty()) missing << QStringLiteral("TLS (--tls-cert and --tls-key)");
    if (AOptions.TokenFile.isEmpty()) missing << QStringLiteral("a token file (--token-file)");
    if (missing.isEmpty()) continue;
    return QStringLiteral("listening on %1:%2, which is not loopback, needs %3")
        .arg(QString::fromStdString(endpoint.Address))
        .arg(endpoint.Port)
        .arg(missing.join(QStringLiteral(" and ")));
  }
  return {};
}

QString ServeUsage() {
  return QStringLiteral(
      "Usage: tovrin-serve [--listen ADDR:PORT]... [--share-dir DIR] [--token-file FILE]\n"
      "                    [--tls-cert FILE --tls-key FILE] [--udp-port N]\n"
      "       tovrin-serve token add NAME [--scope read|command] --token-file FILE\n"
      "Serves the cluster's roster over HTTP: /metrics, /api/v1/clients, /api/v1/events,\n"
      "/healthz and a web page at /. Default listener 127.0.0.1:9767.\n");
}

}  // namespace tovrin
