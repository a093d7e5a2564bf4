#pragma once
// The platform's exception classes. Every error of the system is one of these, carrying the
// message text that the system defines; what() gives it in UTF-8.

#include <QByteArray>
#include <QString>
#include <exception>

#include "platform/Export.h"

namespace tovrin {

class TOVRIN_API Exception : public std::exception {
 public:
  explicit Exception(QString message) : FMessage(std::move(message)), FUtf8(FMessage.toUtf8()) {}
  const QString& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FUtf8.constData(); }

 private:
  QString FMessage;
  QByteArray FUtf8;
};

class TOVRIN_API EStreamError : public Exception {
  using Exception::Exception;
};
class TOVRIN_API EReadError : public EStreamError {
  using EStreamError::EStreamError;
};
class TOVRIN_API EWriteError : public EStreamError {
  using EStreamError::EStreamError;
};
class TOVRIN_API EFOpenError : public EStreamError {
  using EStreamError::EStreamError;
};
class TOVRIN_API EFCreateError : public EStreamError {
  using EStreamError::EStreamError;
};
class TOVRIN_API EInvalidOp : public Exception {
  using Exception::Exception;
};
class TOVRIN_API EConvertError : public Exception {
  using Exception::Exception;
};
class TOVRIN_API ERegistryException : public Exception {
  using Exception::Exception;
};
class TOVRIN_API EListError : public Exception {
  using Exception::Exception;
};
class TOVRIN_API EIniFileException : public Exception {
  using Exception::Exception;
};

}  // namespace tovrin
