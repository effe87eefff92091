#pragma once

#include <cstdint>
#include <string>

namespace qv::test {

// quorvel's output as redirected output receives it (CR LF line ends), piece by piece, for
// tests that compare the whole of it.

// The usage screen, whole.
std::string Usage();

// The list of the options that --help shows after the usage screen.
std::string Options();

// The banner and the size line that open a run that reads the archive.
std::string Banner(int64_t requested);

// The count of the central directory's entries: each redrawn count lands after the one
// before, and a count whose label would pass the 80th column starts a line of its own. No line
// end after the last.
std::string Counting(int entries);

// The count, and the line end the run writes once the directory is read.
std::string Counted(int entries);

// The lines of the first `chunks` chunks of stem (the archive's name as the run shows it, less
// ".ZIP").
std::string Building(const std::string& stem, int chunks);

// A whole split: the banner, the count and every chunk's line.
std::string SplitOutput(const std::string& stem, int64_t requested, int entries, int chunks);

// The space warning for a run that needs `need` bytes where free_bytes (in digits) are free.
std::string SpaceWarning(int64_t need, const std::string& free_bytes);

// The failure report for message, its location masked as MaskLocation() masks it.
std::string Report(const std::string& message);

// The output with the failure report's location, which differs from build to build, masked.
std::string MaskLocation(const std::string& out);

}  // namespace qv::test
