#pragma once

#include "base/failure.h"
#include "host/folder.h"
#include "host/names.h"

namespace qv {

// Renames without ever replacing a file. Where the file system has no NOREPLACE, the file gets
// a second name, which never replaces one, and loses its first; only where it has no second
// names either is the name looked at first (a short window). -1 with errno as rename sets it.
int RenameWithoutReplacing(const HostName& from, const HostName& to);

// What a refused rename says, as the failure report says it (throws RunFailure): a name in
// the way "File already exists", a folder that may not be written "Path/File access error", a
// read-only file system "Permission denied".
[[noreturn]] void FailRename(int error, CallSite where);

// A rename onto another file system, from_host to to (reached as to_host): the file is copied
// to a temporary name beside the new one, made durable, renamed to the new name without
// replacing anything, and only then is the old name removed. Any failure leaves the old file
// as it was and nothing beside the new name, and throws RunFailure ("Disk full" when there is
// no room).
void MoveAcross(const HostName& from_host, const PlatformPath& to, const HostName& to_host,
                CallSite where);

}  // namespace qv
