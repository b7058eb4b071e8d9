// Command lines that the Windows C runtime splits back into the same arguments.
#include "os/command_line.h"

#include <gtest/gtest.h>

namespace helper::os {
namespace {

// An argument is quoted only when it is empty or holds a space, a tab or a quote. Inside quotes, a
// run of backslashes is doubled only before a quote or before the closing quote, and each quote
// gains a backslash. Unquoted text is kept as is, including a trailing backslash.
TEST(CommandLine, QuotesOnlyWhereNeeded) {
  struct Case {
    const char* argument;
    const char* quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\no\quotes\needed)", R"(C:\no\quotes\needed)"},
      {R"(C:\dir with space\)", R"("C:\dir with space\\")"},
      {R"(trailing\)", R"(trailing\)"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\"b c)", R"("a\\\\\"b c")"},
      {R"(\\server\share x\\)", R"("\\server\share x\\\\")"},
      {"\"", R"("\"")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_argument(c.argument), c.quoted) << c.argument;
}

// A program path is quoted whole when it holds a space, with no backslash escaping. command_line
// joins the program and the quoted argument with one space, and an empty argument becomes "".
TEST(CommandLine, ProgramIsQuotedAsAWhole) {
  EXPECT_EQ(quote_program(R"(C:\core.exe)"), R"(C:\core.exe)");
  EXPECT_EQ(quote_program(R"(C:\Program Files\V\core.exe)"), R"("C:\Program Files\V\core.exe")");
  EXPECT_EQ(command_line(R"(C:\Program Files\core.exe)", ""), R"("C:\Program Files\core.exe" "")");
}

}  // namespace
}  // namespace helper::os
