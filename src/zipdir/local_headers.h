#pragma once

#include "base/result.h"
#include "host/host_file.h"
#include "zipdir/archive_directory.h"

namespace qv {

// Reads every entry's local header and checks it against its central record: name, method,
// CRC and sizes (zero where bit 3 announces a data descriptor, which must then agree; the
// ZIP64 extra where the header holds markers); then that no two entries overlap and that none
// reaches into the directory. The entries come out complete, in directory order. With held,
// the headers found there are parsed instead of read.
Result<ArchiveDirectory> CheckLocalHeaders(const HostFile& file, CentralRecords read,
                                           const HeldHeaders* held = nullptr);

}  // namespace qv
