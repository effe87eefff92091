#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace qv {

// Whether the chunks can be named after ZipFileName (the archive's name, ending in ".ZIP"):
// Error with the one line that names the rule the name breaks and a name to rename it to.
Result<Done> CheckArchiveName(std::string_view ZipFileName);

// When the name typed (word, as typed, to which ".ZIP" was appended to give ZipFileName) is a
// file of its own: the line that says so and suggests the rename, or, for one volume of a
// split set (NAME.zip.001, NAME.z01), says to join the set first; empty otherwise.
std::string NotAZipName(std::string_view ZipFileName, std::string_view word);

// The name the chunks are named after when they go to output_folder (as typed): the archive's
// own name, the last element of ZipFileName, in that folder.
std::string ChunkBaseIn(std::string_view output_folder, std::string_view ZipFileName);

// Whether the chunks can be made in output_folder (as typed), ChunkBase being their name there:
// Error with the one line that says why not (a character the name rules refuse in its path,
// no such folder, not a folder), "Aborting." included.
Result<Done> CheckOutputFolder(std::string_view output_folder, std::string_view ChunkBase);

// The last element of a DOS file name: what follows its last "/" or "\", or its drive's
// colon (C:NUMBERS.ZIP), all of it when there is none.
std::string_view LastElement(std::string_view name);

// A name for a file whose last element is leaf, under which the chunks can be named: the part
// before the last dot, its forbidden characters and dots made "_" and cut to seven characters
// (as Characters counts them), then ".ZIP".
std::string SuggestedName(std::string_view leaf);

}  // namespace qv
