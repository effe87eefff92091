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

// What a copy written to take another file's name once it is whole is called meanwhile: that
// name, this and six letters or digits. Only for the eye: whose it is, its mark says
// (own_marks.h), never its name.
inline constexpr char kMoveMark[] = ".QVMOVE.";

}  // namespace qv
