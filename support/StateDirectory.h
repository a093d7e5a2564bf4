#pragma once
// The folder where the console's capabilities keep what must outlive a run (history, pending
// commands, silences, the command record), and the lock that lets one process of a user record
// for a share directory at a time.
//
// StateDirectory: STATE_DIRECTORY (a service's own, set by its unit) when set, else
// XDG_STATE_HOME, else ~/.local/state, followed by "tovrin/"; created owner-only (0700), narrowed
// when open to others, refused when a link, a file or another user's folder is in its place.
// A capability's file for a share directory is named "<kind>-<hash>.<extension>", the hash being
// the first 16 hex digits of the SHA-256 of the share directory's cleaned absolute path with its
// trailing delimiter, so that "/srv/q" and "/srv/q/" meet and no path text reaches a file name.
//
// Any thread; nothing is cached.

#include <QString>

namespace tovrin {

// The state folder with its trailing delimiter, created. Throws EFCreateError
// "不能建立状态目录 %s" when it cannot be made or is refused.
QString StateDirectory();

// The 16 hex digits that stand for AShareDir in file names.
QString ShareDirHash(const QString& AShareDir);

// StateDirectory() + AKind + "-" + ShareDirHash(AShareDir) + "." + AExtension.
QString StateFileName(const QString& AKind, const QString& AShareDir, const QString& AExtension);

// An exclusive advisory lock on a file of the state folder, held until destruction. The lock
// file is opened without following a link and is owner-only. Two locks on one file exclude each
// other within one process as between processes.
class TStateLock {
 public:
  // Tries once, never waits, unless AWait (for locks held only for a short edit): Held() tells
  // whether it was taken.
  explicit TStateLock(const QString& AFileName, bool AWait = false);
  ~TStateLock();
  TStateLock(const TStateLock&) = delete;
  TStateLock& operator=(const TStateLock&) = delete;

  bool Held() const { return FDescriptor >= 0; }

 private:
  int FDescriptor = -1;
};

}  // namespace tovrin
