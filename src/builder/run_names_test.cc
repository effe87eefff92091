/*
 * Pins the exact text of chunk names and of the delete command line.
 */
#include "builder/run_names.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(RunNamesTest, ChunkNameHasItsLetterBeforeTheExtension) {
  EXPECT_EQ("NUMBERSA.ZIP", ChunkNameFor("NUMBERS.ZIP", 1));
  EXPECT_EQ("NUMBERSC.ZIP", ChunkNameFor("NUMBERS.ZIP", 3));
  // Code 64 + 26 is 90, 'Z': a 27th chunk would get no letter.
  EXPECT_EQ("KILOZ.ZIP", ChunkNameFor("KILO.ZIP", 26));
  EXPECT_EQ("C:\\DATA\\FROMDADA.ZIP", ChunkNameFor("C:\\DATA\\FROMDAD.ZIP", 1));
  EXPECT_EQ("pkzip -d QVTEMP.ZIP *.* -x@QVLIST.$$$ > null", DeleteCommand);
}

}  // namespace
}  // namespace qv
