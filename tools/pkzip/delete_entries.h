#pragma once

#include <csignal>
#include <ostream>

#include "delete_request.h"

namespace qv {

// Carries out the request: messages to out, one a line with CR LF. The kept entries are
// copied raw, byte for byte, into a temporary file beside the archive that then replaces it;
// on any failure the archive stays exactly as it was. The main program's work copy
// (QVTEMP.ZIP) is compacted in place instead, unless its blocks are shared with another file;
// a failure may then leave it damaged, which the main program's proof of the chunk sees. A
// non-zero *stop (set by a signal handler) cancels the write. Returns the exit code.
DeleteStatus RunDelete(const DeleteRequest& request, const volatile std::sig_atomic_t* stop,
                       std::ostream& out);

}  // namespace qv
