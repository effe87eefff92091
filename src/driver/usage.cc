/*
 * Prints the help screen piece by piece through the console calls; a true second argument ends the
 * line, so pieces without it run together on one row.
 */
#include "driver/usage.h"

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
  // A name without .ZIP gets it added by the run, so this one is looked up as KILO.ZIP; lower case
  // works because the command tail is upper-cased first.
  WriteText("          quorvel kilo 1200 KEEP", true);
  WriteText("          QUORVEL DUREVOR.ZIP 34812 keep", true);
  WriteText("          quorvel c:\\data\\fromdad 720000", true);
  WriteText("", true);
}

}  // namespace qv
