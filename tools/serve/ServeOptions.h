#pragma once
// The command line of tovrin-serve:
//   tovrin-serve [--listen ADDR:PORT]... [--share-dir DIR] [--token-file FILE]
//                [--tls-cert FILE --tls-key FILE] [--udp-port N]
//   tovrin-serve token add NAME [--scope read|command] --token-file FILE
//   tovrin-serve --help | --version

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "serve/HttpServer.h"
#include "serve/Tokens.h"

namespace tovrin {

inline constexpr uint16_t kDefaultServePort = 9767;

struct TServeOptions {
  enum TAction { saServe, saTokenAdd, saHelp, saVersion } Action = saServe;
  std::vector<THttpEndpoint> Listen;  // empty after parsing: never; 127.0.0.1:9767 by default
  QString ShareDir;
  QString TokenFile;
  QString TlsCert;
  QString TlsKey;
  std::optional<int32_t> UdpPort;
  // token add
  QString TokenName;
  TTokenScope TokenScope = TTokenScope::tsRead;
};

// The options, or in AError the usage error to print (then exit 2).
std::optional<TServeOptions> ParseServeOptions(const QStringList& AArguments, QString& AError);
// "ADDR:PORT" with a numeric IPv4 address or "[IPv6]"; nothing when it is not one.
std::optional<THttpEndpoint> ParseEndpoint(const QString& AText);
// What is missing for serving AOptions safely, as the sentence to print; empty when nothing is.
// A listener that is not loopback needs TLS (both files) and a token file.
QString MissingForListen(const TServeOptions& AOptions);

QString ServeUsage();

}  // namespace tovrin
