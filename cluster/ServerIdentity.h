#pragma once
// Who the running process is: the user and computer names as the system gives them now, their
// snapshots taken at start-up, and the counter that numbers the files the process leaves in the
// share directory.

#include <QString>
#include <cstdint>

namespace tovrin {

// The login name of the effective user and the computer's name, trimmed; "Unknown" when the
// system gives none or the name is longer than 64 characters.
QString LocalUserName();
QString LocalComputerName();
// The rule of both for a name as the system gives it: characters up to and including the blank
// cut from both ends; "Unknown" for an empty name or one longer than 64 characters.
QString IdentityName(const QString& systemName);

// Takes the snapshots of the start-up and sets the file-ID counter to 0. The console and the
// peer call it once before anything else; without the call the first use takes the snapshots.
void InitProcessIdentity(const QString& computerName, const QString& userName);
QString CurrentUserName();
QString CurrentComputerName();
// CurrentComputerName() + ":" + CurrentUserName(), the name this process's messages carry.
QString CurrentSenderName();

// The next file ID of this process: 1, 2, 3, ...; from any thread.
int32_t NextFileID();

}  // namespace tovrin
