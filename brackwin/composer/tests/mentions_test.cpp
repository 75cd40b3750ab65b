// What a CLI agent reads of the composer's @-mentions.
#include "brackwin/composer/mentions.h"

#include <gtest/gtest.h>

namespace brackwin {
namespace {

TEST(SpellOutMentions, Table) {
  const std::string root = "/p/proj";
  const std::vector<std::string> files = {"/p/proj/src/greet.c", "/elsewhere/notes.md", "/p/proj/README"};
  struct Row {
    const char* why;
    const char* text;
    const char* want;
    std::vector<std::string> mentioned;
  };
  const Row rows[] = {
      {"inside the folder: relative", "look at @greet.c", "look at @src/greet.c", {"/p/proj/src/greet.c"}},
      {"outside: absolute", "@notes.md first", "@/elsewhere/notes.md first", {"/elsewhere/notes.md"}},
      {"every occurrence, once in the list", "@greet.c and @greet.c", "@src/greet.c and @src/greet.c",
       {"/p/proj/src/greet.c"}},
      {"sentence punctuation ends the word", "see @greet.c, then @README.", "see @src/greet.c, then @README.",
       {"/p/proj/src/greet.c", "/p/proj/README"}},
      {"a longer name is another file", "@greet.cpp", "@greet.cpp", {}},
      {"a dot inside a longer name", "@greet.c.bak", "@greet.c.bak", {}},
      {"not a mention inside a word", "mail@greet.c", "mail@greet.c", {}},
      {"a name without @ stays", "greet.c", "greet.c", {}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> mentioned;
    EXPECT_EQ(spell_out_mentions(row.text, files, root, &mentioned), row.want) << row.why;
    EXPECT_EQ(mentioned, row.mentioned) << row.why;
  }
  // A root given with its final slash means the same folder.
  EXPECT_EQ(spell_out_mentions("@greet.c", files, "/p/proj/"), "@src/greet.c");
  // The folder's own name is no prefix of a sibling's.
  EXPECT_EQ(spell_out_mentions("@x.c", {"/p/project2/x.c"}, "/p/proj"), "@/p/project2/x.c");
}

}  // namespace
}  // namespace brackwin
