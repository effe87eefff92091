/*
 * Prints the help text, the option list and the version line. ShowUsage and ShowOptions write
 * through the console and each end with an empty line, so the list can follow the help text
 * directly. ShowVersion bypasses the console and writes to the standard output descriptor.
 */
#include "driver/usage.h"

#include <string>

#include "base/write_all.h"
#include "console/console.h"

namespace qv {

void ShowUsage() {
  WriteHighlighted(kProgramName);
  WriteText(kProgramTitle, true);
  WriteText(kOwnershipNotice, true);
  WriteText("", true);
  WriteHighlighted("Syntax:");
  WriteText(" QUORVEL <ZipFileName> <MaxSizeWanted> [KEEP]", true);
  WriteText("        ZipFileName is the ZIP file to extract from. Mandatory.", true);
  WriteText("        MaxSizeWanted is the maximum size you want the ZIPs to be. Mandatory.", true);
  // Calls without true leave the line open, so the pieces from here to the lone full stop join
  // into one line.
  WriteText("        KEEP indicates ");
  WriteText("\"");
  WriteText("DO NOT");
  WriteText("\"");
  WriteText(" delete ZipFileName. The default is ");
  WriteText("\"");
  WriteText("DO");
  WriteText("\"");
  WriteText(".", true);
  WriteText("", true);
  WriteText("Examples: quorvel numbers.zip 12000 keep", true);
  WriteText("          quorvel bravo3.zip 360000", true);
  WriteText("          quorvel kilo 1200 KEEP", true);
  WriteText("          QUORVEL DUREVOR.ZIP 34812 keep", true);
  WriteText("          quorvel c:\\data\\fromdad 720000", true);
  WriteText("", true);
}

// The list is separate from the parsing in ReadOption, so an option changed there must be changed
// here too.
void ShowOptions() {
  WriteHighlighted("Options:");
  WriteText(" before ZipFileName, in any case", true);
  WriteText("  -o DIR, --output DIR  make the chunks in the folder DIR, which must exist", true);
  WriteText("  -n, --dry-run         show the chunks a split would make; write nothing", true);
  WriteText("  -k, --keep            the same as KEEP, also where KEEP stands", true);
  WriteText("  -h, --help            this text", true);
  WriteText("  --version             the program's name and version", true);
  WriteText("  --                    the end of the options, for a name that begins with -", true);
  WriteText("", true);
}

bool ShowVersion() {
  constexpr int kStandardOutput = 1;
  // Name and LF go out in one string; any outcome but kWritten gives false.
  return WriteAll(kStandardOutput, std::string(kProgramName) + "\n") == WriteOutcome::kWritten;
}

}  // namespace qv
