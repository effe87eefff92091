#pragma once

#include <csignal>
#include <ostream>
#include <span>
#include <string_view>
#include <unordered_map>

#include "archiver/delete_request.h"
#include "host/host_file.h"
#include "zipdir/archive_directory.h"
#include "zipdir/trimmed_archive.h"

namespace qv {

// Carries out the request: messages to out, one a line with CR LF. The kept entries are
// copied raw, byte for byte, into a temporary file beside the archive that then replaces it;
// on any failure the archive stays exactly as it was. When the archive is the file at the host
// path work_copy (empty: none), the main program's work copy, it is compacted in place instead,
// unless its blocks are shared with another file; a failure may then leave it damaged, which
// the main program's proof of the chunk sees. A non-zero *stop (set by a signal handler)
// cancels the write. Returns the exit code.
DeleteStatus RunDelete(const DeleteRequest& request, const std::string& work_copy,
                       const volatile std::sig_atomic_t* stop, std::ostream& out);

// How a request carried out on a copy not made yet ended: its exit code, and whether it wrote
// the copy.
struct CopyDeletion {
  DeleteStatus status = kDeleteDone;
  bool wrote = false;  // otherwise the copy is still to be made whole
};

// How many entries of a directory bear each name; the names are the directory's own bytes.
using NameCounts = std::unordered_map<std::string_view, int32_t>;
NameCounts CountNames(const ArchiveDirectory& directory);

// The request carried out on a copy of source that has not been made yet: the entries that
// would be kept go from source straight into copy (empty, written from its start), which then
// holds exactly the bytes that copying source and RunDelete on the copy would have left.
// directory is source's, checked against its local headers, and names its CountNames, made
// once for any number of requests. The messages are RunDelete's but for a line for each entry
// deleted: this runs for every chunk inside the main program, where those lines would cost
// more than the chunk. Writes copy only when entries are deleted and nothing fails; otherwise
// the copy is still to be made whole, as RunDelete would have left it.
CopyDeletion RunDeleteOnCopy(const DeleteRequest& request, const HostFile& source,
                             const ArchiveDirectory& directory, const NameCounts& names,
                             HostFile& copy, const volatile std::sig_atomic_t* stop,
                             std::ostream& out);

// RunDeleteOnCopy when the entries kept are known already (directory indices, ascending, each
// once): those a list file names that the main program wrote from its plan, with a pattern that
// matches every name. The same messages, exit code and copy, without reading the list file
// back or matching every entry against the patterns. The copy (open for reading too) is read
// back as it is written, through a buffer of buffer_size bytes, and read_back says what that
// showed.
CopyDeletion RunPlannedDeleteOnCopy(const DeleteRequest& request, std::span<const size_t> kept,
                                    const HostFile& source, const ArchiveDirectory& directory,
                                    HostFile& copy, const volatile std::sig_atomic_t* stop,
                                    std::ostream& out, ReadBackProof& read_back,
                                    size_t buffer_size);

}  // namespace qv
