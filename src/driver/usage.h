#pragma once

namespace qv {

// The program's name and title, as the usage screen and the banner show them.
inline constexpr char kProgramName[] = "Quorvel 1.21";
inline constexpr char kProgramTitle[] = " - splits a ZIP archive into smaller ZIP archives";
inline constexpr char kOwnershipNotice[] =
    "Copyright (C) 2026 the Quorvel developers. Free to use, copy and share.";

// Prints the help text at the cursor. The run ends after it.
void ShowUsage();

}  // namespace qv
