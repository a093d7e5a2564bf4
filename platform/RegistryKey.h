#pragma once
// TRegistryKey: the current user's settings key "\Software\<Org>\<App>\<Rest>".
//
// Stored with QSettings for organisation <Org> and application <App> (the file
// $XDG_CONFIG_HOME/<Org>/<App>.conf, else ~/.config/...), under the group <Rest>, in the format
// of SettingsFormat.h, which reads every value as the text it is. The location is looked up at every OpenKey, so a changed XDG_CONFIG_HOME takes effect
// at once. Every write reaches the file before the call returns.

#include <QString>
#include <cstdint>
#include <memory>

class QSettings;

namespace tovrin {

class TRegistryKey {
 public:
  TRegistryKey();
  ~TRegistryKey();

  // Opens the key; with canCreate an absent key is created. Returns false when the key path has
  // no organisation and application, or the key is absent and may not be created.
  bool OpenKey(const QString& keyPath, bool canCreate);
  void CloseKey();
  bool IsOpen() const { return FSettings != nullptr; }

  bool ValueExists(const QString& name) const;
  // Both reads throw ERegistryException naming the value when the key is not open, the value is
  // absent or cannot be read as a text (see SettingsFormat.h), or (for ReadInteger) its text is
  // not a 32-bit integer.
  QString ReadString(const QString& name) const;
  int32_t ReadInteger(const QString& name) const;
  // Both writes throw ERegistryException when the key is not open or the file cannot be written.
  void WriteString(const QString& name, const QString& value);
  void WriteInteger(const QString& name, int32_t value);

 private:
  void Sync();

  std::unique_ptr<QSettings> FSettings;
};

}  // namespace tovrin
