#pragma once
// tovrin-ctl's hand-over to a running tovrin-serve (--via URL): requests to its API with a token
// of scope command, read from a file through the checks of secret files (--token-file).
//
// URL is http://HOST:PORT or https://HOST:PORT, with an optional path prefix; https checks the
// service's certificate against the system's trusted certificates (SSL_CERT_FILE names others)
// and its name. One request a connection, bounded in time.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>

#include "platform/Exceptions.h"

namespace tovrin {

// The service cannot be reached, or its answer is not one (the message says which and why).
class EViaError : public Exception {
  using Exception::Exception;
};

struct TViaReply {
  int Status = 0;
  QJsonObject Json;  // empty when the body is no JSON object
  QJsonArray List;   // empty when the body is no JSON array
  QString Error;     // the body's "error", else its text for a failed request
};

class TViaService {
 public:
  // Checks AUrl's form and reads the token of ATokenFile (a secret file of this user: mode 0600,
  // no link). Throws EViaError, ECheckedFileError.
  TViaService(const QString& AUrl, const QString& ATokenFile, int32_t ATimeoutMs);

  // AMethod "GET", "POST" or "DELETE" on APath ("/api/v1/..."), with AJson as the body of a
  // POST. Throws EViaError when no answer comes.
  TViaReply Request(const char* AMethod, const QString& APath, const QJsonObject& AJson = {}) const;

  const QString& Url() const { return FUrl; }

 private:
  QString FUrl;
  bool FTls = false;
  std::string FHost;
  std::string FPort;
  std::string FPrefix;
  std::string FToken;
  int32_t FTimeoutMs;
};

}  // namespace tovrin
