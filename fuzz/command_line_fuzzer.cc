// Any bytes through the interpreter's command-line parser: a parsed line holds only words and
// names without quotes; on a line without quotes they are non-empty pieces of it with no
// blank, tab or redirection sign. Each kind of command has its number of names; a refused line
// says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/line_parser.h"

namespace {

void CheckPiece(const std::string& line, const std::string& piece) {
  if (piece.find('"') != std::string::npos) {
    std::abort();
  }
  if (line.find('"') == std::string::npos &&
      (piece.empty() || piece.find_first_of(" \t<>") != std::string::npos ||
       line.find(piece) == std::string::npos)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  qv::Result<qv::CommandLine> command = qv::ParseCommandLine(line);
  if (!command) {
    if (command.error().empty()) {
      std::abort();
    }
    return 0;
  }
  for (const std::string& name : command->conditions) {
    CheckPiece(line, name);
  }
  for (const std::string& word : command->words) {
    CheckPiece(line, word);
  }
  for (const std::string* name : {&command->input, &command->output}) {
    if (!name->empty()) {
      CheckPiece(line, *name);
    }
  }
  size_t count = command->words.size();
  bool fits = false;
  switch (command->kind) {
    case qv::CommandKind::kNothing:
      fits = count == 0 && command->conditions.empty();
      break;
    case qv::CommandKind::kDelete:
      fits = count == 1;
      break;
    case qv::CommandKind::kCopy:
      fits = count == 2;
      break;
    case qv::CommandKind::kProgram:
      fits = count >= 1;
      break;
  }
  if (!fits || (command->append && command->output.empty())) {
    std::abort();
  }
  return 0;
}
