#pragma once

namespace qv {

// The work files of one chunk, in the current directory: the chunk's entry names, the copy of
// the archive that becomes the chunk, and the helpers' messages. The main program makes and
// removes them; the archiver knows its copy by name, so that it may compact it in place.
inline constexpr char kListFile[] = "QVLIST.$$$";
inline constexpr char kTempArchive[] = "QVTEMP.ZIP";
inline constexpr char kNullFile[] = "NULL";
inline constexpr const char* kWorkFiles[] = {kListFile, kTempArchive, kNullFile};

}  // namespace qv
