#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "host/folder.h"

namespace qv {

class HostFile;

// Files moved aside to names of the program's own beside their names, and back, and a file
// removed only once it is proven the one the run holds.

// Whether a file without the run's mark may be moved aside.
enum class MarkRule { kRequired, kIfPossible };

// Moves an ordinary file to a private name beside it, never over another file, and gives that
// name: path plus "." and six letters or digits, which no DOS name can be. The file is marked
// first as moved aside from its name, so that a later run puts it back should this one end
// before it does. With kRequired a file that cannot be marked stays where it is: Error.
Result<HostName> MoveToPrivateName(const HostName& path, MarkRule rule = MarkRule::kRequired);
// Gives a file moved aside its name back, and takes its mark off; false when another file has
// taken the name meanwhile.
bool PutBack(const HostName& aside, const HostName& path);

// How RemoveProvenFile ended.
struct ProvenRemoval {
  bool removed = false;
  HostName left_at;  // when not removed and not put back: the name the file now has (else empty)
  // When the name was a symbolic link to the file: what the link said. Only the link was removed.
  std::string link_target;
};

// Removes the file a host path names only when it is the file held open and proven() still
// holds for it. The name is first moved to a private name beside it, so that nothing can take
// the name between the check and the removal: what is checked and removed is only what stood
// there. A file that fails is put back under its name; when another file has taken the name
// meanwhile, it stays under the private name, given in left_at. Signals that end the run wait
// until it is done. A name that is a symbolic link to the held file is that link: the link is
// what is removed, and the file it leads to stays. Error when the name cannot be moved at all
// (the system's refusal).
Result<ProvenRemoval> RemoveProvenFile(const HostName& path, const HostFile& held,
                                       const std::function<bool()>& proven);

}  // namespace qv
