#pragma once
// TSharedClientTexts: the texts that the clients of a cluster mostly answer alike (their
// address, the client program's place, the operating system, the job) kept once. Share replaces
// each such text of a description by the equal text of the description shared before, which Qt
// then holds once for both, so that a listed client costs little more than its own name. One
// compare per text: nothing is looked up, nothing allocated, and the values stay as they were.

#include <QString>

#include "cluster/ClientInfo.h"

namespace tovrin {

class TSharedClientTexts {
 public:
  void Share(TClientInfo& AInfo);
  // AIP, or the equal address text shared before (an address of a presence file).
  const QString& ShareIP(const QString& AIP);

 private:
  QString FIP;
  QString FExeLocation;
  QString FOSVersion;
  QString FCurrentJob;
};

}  // namespace tovrin
