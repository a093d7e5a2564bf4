#pragma once
// The record of commands' second witness: every append names the chain's new head in the system
// journal (fields TOVRIN_AUDIT_SEQ, TOVRIN_AUDIT_ID, TOVRIN_AUDIT_HEAD under the identifier
// "tovrin-audit"), or, on a system without a journal socket, in syslog(3) (authpriv.notice).
// Someone who can rewrite the user's file cannot rewrite these, so a removed or rewritten tail
// shows against them. Failures are not errors: the record on disk is what a command waits for.

#include "audit/CommandRecord.h"

namespace tovrin {

void SendToSystemJournal(const TAuditHead& AHead);

}  // namespace tovrin
