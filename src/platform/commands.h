#pragma once

#include <string>
#include <string_view>

#include "platform/failure.h"

namespace qv {

// Runs one command line through the command interpreter and returns when it has ended; its
// exit status is never read. With COMSPEC set, that program gets the two arguments "/C" and the
// line, with no shell between; without it, the project's own interpreter does. More than 124
// characters, or an interpreter that cannot be started: "Illegal function call".
void RunCommand(std::string_view command_line, CallSite where = CallSite::Here());

// The directory holding the helper programs: the running program's own directory when the
// interpreter is there (a build tree), else ../libexec/quorvel beside it (an installed tree).
std::string HelperDirectory();

}  // namespace qv
