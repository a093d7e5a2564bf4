#pragma once
// Where a client meets the console: the share directory, found the way the console finds it.

#include <QString>

namespace tovrin {

// The console's default share directory: its temporary directory (TempDirectoryFor("Tovrin"))
// + "Tarvo_V2/". Nothing is created.
QString ConsoleDefaultShareDir();

// The share directory with a trailing delimiter: AOption when not empty, else "ShareDir" of the
// console's settings key (read only, never created), else ConsoleDefaultShareDir(). As for the
// console, an empty stored value is none, a refused one (ShareDirRefusal: relative, or holding
// a control character) is logged naming it, and that and one whose directory cannot be created
// give the default. The default is created owner-only, as the console's temporary directory
// is. Lets the ERegistryException of a settings value that does not read through.
QString ClientShareDir(const QString& AOption);

// AShareDir + "Clients_V4/", created when missing (the share directory too, as before) with the
// share directory's group, its group bits, its setgid bit and its others' read and search bits
// (the owner's are rwx), whatever the umask; empty when it cannot be created or when a link
// stands in its place.
QString ClientFolder(const QString& AShareDir);

}  // namespace tovrin
