#pragma once

namespace qv {

// The program's name and title, as the usage screen and the banner show them.
inline constexpr char kProgramName[] = "Quorvel 1.21";
inline constexpr char kProgramTitle[] = " - splits a ZIP archive into smaller ZIP archives";
inline constexpr char kOwnershipNotice[] =
    "Copyright (C) 2026 the Quorvel developers. Free to use, copy and share.";

// Prints the help text at the cursor. The run ends after it.
void ShowUsage();

// Prints the list of the options at the cursor, as --help shows it after the help text.
void ShowOptions();

// Writes the program's name and version as one plain line, with LF, to standard output, as
// scripts read it ($(quorvel --version)); nothing goes to the console. False when it could not
// be written.
bool ShowVersion();

}  // namespace qv
