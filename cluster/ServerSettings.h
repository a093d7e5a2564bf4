#pragma once
// TServerRegistrySettings: the share (queue) directory of the cluster and the default UDP port,
// kept in the current user's settings key "\Software\quelb\Tarvo_V2\ServerSettings" (values
// "ShareDir" and "DefaultPort"), and how many ticks in a row the console lets a client miss
// before it drops it ("DropAfterMissedTicks") and how many bytes the console's connection sends
// per drain of its queue ("SendBytesPerDrain"), and how an unanswered request is retried within
// a tick ("RetryAfterMs", "RetriesPerTick", "SilentRetriesPerTick"); these are read, never written.
//
// Used from the window thread only. Reading the registry throws ERegistryException when a
// value does not convert; the default share directory comes from GetTempDirectory, which throws
// EFCreateError when the temporary directory cannot be made.

#include <QString>
#include <cstdint>

namespace tovrin {

class TServerRegistrySettings {
 public:
  // Sets the defaults (share directory GetTempDirectory() + "Tarvo_V2/", port 20000), then
  // Refresh().
  TServerRegistrySettings();

  // Reads the key again (creating it when absent); values present replace the current ones.
  // An empty "ShareDir" counts as absent; one that is not an absolute path or holds a control
  // character or line break is refused with a line on standard error naming it, and the default
  // share directory is set. The tuning values follow their ranges (cluster/TuningSettings.h).
  void Refresh();
  // Stores ShareDir and DefaultPortNo; throws ERegistryException when the file cannot be written.
  void Write();

  // The share directory with its trailing delimiter. When it neither exists nor can be created,
  // the default one is set (and tried) and returned. The default one and its client folder are
  // made level by level inside the temporary directory without following a link
  // (ForceTempSubdirectories).
  QString ShareDir();
  // Appends a delimiter when missing, tries to create the directory (a failure is ignored) and
  // recomputes ClientDir.
  void SetShareDir(const QString& value);
  // ShareDir + "Clients_V4/", created when missing; falls back to the client folder of the
  // checked ShareDir when it cannot be created.
  QString ClientDir();

  // False: ShareDir, SetShareDir and ClientDir only name the directories and create nothing, for
  // a tool that must not leave a folder with its own owner and mode where a service will write.
  void SetCreatesDirectories(bool AValue) { FCreatesDirectories = AValue; }

  // Whether a Refresh found "ShareDir" in the key. The peer programs use the console's default
  // share directory when it did not, since the default is named after the running program.
  bool ShareDirStored() const { return FShareDirStored; }

  int32_t DefaultPortNo() const { return FPortNo; }
  void SetDefaultPortNo(int32_t value) { FPortNo = value; }
  // Ticks in a row at which a client may leave its request unanswered before the console drops
  // it; 2 by default, 1 drops it at the first (and at a host error).
  int32_t DropAfterMissedTicks() const { return FDropAfterMissedTicks; }
  // The bytes the console's connection sends at most per drain of its queue (every 500 ms);
  // 131,072 by default.
  int32_t SendBytesPerDrain() const { return FSendBytesPerDrain; }
  // How long after its datagram left an unanswered "Client_Info" request is sent again (1,000
  // ms by default), and how often within one tick (3; 0 sends one request a tick).
  int32_t RetryAfterMs() const { return FRetryAfterMs; }
  int32_t RetriesPerTick() const { return FRetriesPerTick; }
  // The retries within one tick of a client that is not responding (3), taken only from what
  // the send budget leaves after the responding clients' retries, and at most RetriesPerTick.
  int32_t SilentRetriesPerTick() const { return FSilentRetriesPerTick; }
  // "CommandKeyFile": the secret key the console signs its commands with; empty: unsigned.
  const QString& CommandKeyFile() const { return FCommandKeyFile; }
  // "RequireSignedAnswers" (an integer, 0 by default): unsigned answers are ignored altogether.
  bool RequireSignedAnswers() const { return FRequireSignedAnswers; }
  // "ServeLoopbackRead" (an integer, 1 by default): tovrin-serve lets loopback clients read
  // without a token.
  bool ServeLoopbackRead() const { return FServeLoopbackRead; }
  // "AuditParameters" (an integer, 0 by default): the record of commands keeps each command's
  // parameter text, not only its SHA-256 and length (parameters may hold secrets).
  bool AuditParameters() const { return FAuditParameters; }

 private:
  static QString DefaultShareDir();
  bool Made(const QString& ADir) const;

  QString FShareDir;
  QString FCommandKeyFile;
  bool FRequireSignedAnswers = false;
  bool FServeLoopbackRead = true;
  bool FAuditParameters = false;
  QString FClientDir;
  int32_t FPortNo;
  int32_t FDropAfterMissedTicks;
  int32_t FSendBytesPerDrain;
  int32_t FRetryAfterMs;
  int32_t FRetriesPerTick;
  int32_t FSilentRetriesPerTick;
  bool FShareDirStored = false;
  bool FCreatesDirectories = true;
};

// Why AValue, a stored "ShareDir" that is not empty, is not taken: a sentence naming it (escaped
// for a terminal) and saying that the default is used; empty when it can be taken. Refused are
// relative paths and values holding a line break or another control character. An empty value
// is none, not refused: the callers treat it as unset (it would make the root the share
// directory).
QString ShareDirRefusal(const QString& AValue);

// The process-wide settings object. CreateServerSettings (re)creates it from the registry and
// lets its errors through; ServerSettings() creates it on first use when that has not happened;
// FreeServerSettings releases it.
TServerRegistrySettings& ServerSettings();
void CreateServerSettings();
void FreeServerSettings();

}  // namespace tovrin
