#pragma once
// A client's presence file in the client folder: a TClientFile named "<host>_<port>.clt", or
// "<host>_<address>_<port>.clt" for a client bound to one address of its host.
// It is written under a hidden temporary name and renamed into place, so that a reader sees
// either the old or the new file, never half of one.

#include <QString>
#include <cstdint>

namespace tovrin {

// "<host>_<port>.clt", with every character of the host other than letters, digits, "-" and
// "." replaced by "_" (a host name never makes the file land elsewhere). With ABoundAddress (a
// dotted IPv4 address) "<host>_<address>_<port>.clt": clients bound to different addresses of
// one host may listen on the same port, and each needs a file of its own.
QString PresenceFileName(const QString& AHost, int32_t APort, const QString& ABoundAddress = {});

class TPresenceFile {
 public:
  // Nothing is written yet. AClientDir ends with a delimiter.
  TPresenceFile(const QString& AClientDir, const QString& AHost, int32_t APort,
                const QString& ABoundAddress = {});
  // Leaves the file where it is: removing it is the owner's decision (Remove).
  ~TPresenceFile() = default;

  // Writes a new TClientFile for AIP and APort (a new FileID each time) in place of the file.
  // False, with the old file unchanged, when it cannot be written.
  bool Write(const QString& AIP, int32_t APort);
  // Deletes the file if it is there.
  void Remove();

  const QString& Path() const { return FPath; }
  // Of the last successful Write; 0 before.
  int32_t FileID() const { return FFileID; }

 private:
  QString FPath;
  int32_t FFileID = 0;
};

}  // namespace tovrin
