#pragma once
// TSentCommandLog: the commands this window sent, newest last, for the details of one client:
// at most kCommands of them and kTargets targets in all, the oldest going first.

#include <QDateTime>
#include <QString>
#include <deque>
#include <vector>

#include "cluster/ClientAddress.h"
#include "roster/RosterEvents.h"

namespace tovrin {

class TSentCommandLog {
 public:
  static constexpr size_t kCommands = 1000;
  static constexpr size_t kTargets = 500000;

  struct TEntry {
    QDateTime Sent;
    QString Command;
    QString Param;
    std::vector<TClientAddress> Targets;  // sorted, for the look-up
  };

  void Add(const TSentCommand& command, const QDateTime& sent);
  // The commands that went to the client, oldest first.
  std::vector<const TEntry*> SentTo(const TClientAddress& client) const;

 private:
  std::deque<TEntry> FEntries;
  size_t FTargets = 0;
};

}  // namespace tovrin
