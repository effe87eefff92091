#pragma once

namespace qv {

// The work files of one chunk, in the current directory: the chunk's entry names, the copy of
// the archive that becomes the chunk, and the helpers' messages. The main program makes and
// removes them, and tells the archiver which file is its copy, so that it may compact it in
// place.
inline constexpr char kListFile[] = "QVLIST.$$$";
inline constexpr char kTempArchive[] = "QVTEMP.ZIP";
inline constexpr char kNullFile[] = "NULL";
inline constexpr const char* kWorkFiles[] = {kListFile, kTempArchive, kNullFile};

// What marks a copy written to take another file's name once it is whole: that name, this and
// six letters or digits. A run that dies while it writes one may leave it; the next run that
// may write that name removes it.
inline constexpr char kMoveMark[] = ".QVMOVE.";

}  // namespace qv
