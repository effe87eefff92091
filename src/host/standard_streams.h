#pragma once

namespace qv {

// Makes descriptors 0, 1 and 2 exist: the null device is opened onto each that is closed, so
// no file opened later can become a standard stream and take the program's messages. Call it
// first thing in main, before anything opens a file.
void EnsureStandardStreams();

}  // namespace qv
