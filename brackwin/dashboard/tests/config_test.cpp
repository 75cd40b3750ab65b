// Reading ".brackwin/dashboard.local.toml": which entry is used and which token is sent,
// through `load` against a loopback admin API.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brackwin/dashboard/dashboard.h"
#include "brackwin/dashboard/tests/dashboard_fixtures.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace {

namespace dash = brackwin::dashboard;
using namespace dashboard_test;

// Writes one settings file per case, runs `dash::load` on its folder and checks which of three
// results comes out: not configured, token missing, or loaded. One loopback stub serves all cases,
// so the requests seen before and after a load tell whether that load went to the network. For a
// loaded case, the Authorization header that the stub received shows which entry was used and
// which token was read from it. The last test calls the placeholder check directly.
enum class Shape { NotConfigured, TokenMissing, Loaded };

// One settings file and what loading it must give. `name` is the expected Dashboard name, empty
// when no usable entry was found; a missing token still keeps the entry's name.
struct ConfigCase {
  const char* why;
  // The file's text; "{url}" stands for the stub's address. nullopt: no file.
  std::optional<std::string> file;
  Shape shape;
  std::string name;
  std::string token_sent;  // Loaded only
};

std::string with_url(std::string text, const std::string& url) {
  // Each round searches from the start again and replaces the five characters of "{url}", so the
  // address put in must not contain that mark itself, or the loop would not end.
  for (size_t at; (at = text.find("{url}")) != std::string::npos;) text.replace(at, 5, url);
  return text;
}

TEST(DashboardConfig, FixtureFilesGiveTheirResultShape) {
  // Only lines from the fourth on lose their "# ", so the two heading lines stay comments and the
  // entry becomes active.
  const std::string placeholder_entry = uncommented(kTemplate);
  // Only a line that is exactly "[[project]]" opens an entry. An entry without admin_url is passed
  // over for the next one, but an entry with an address and no usable token is not: it gives
  // TokenMissing.
  const std::vector<ConfigCase> cases = {
      {"no file", std::nullopt, Shape::NotConfigured, "", ""},
      {"not valid UTF-8", "[[project]]\nname = \"a\xff\"\nadmin_url = \"{url}\"\ntoken = \"t\"\n", Shape::NotConfigured,
       "", ""},
      {"the untouched template", kTemplate, Shape::NotConfigured, "", ""},
      {"the template uncommented keeps its placeholder token", placeholder_entry, Shape::TokenMissing, "ferrow", ""},
      {"an English placeholder", "[[project]]\nname = \"p\"\nadmin_url = \"{url}\"\ntoken = \"YOUR_TOKEN\"\n",
       Shape::TokenMissing, "p", ""},
      {"a token of spaces", "[[project]]\nname = \"p\"\nadmin_url = \"{url}\"\ntoken = \"   \"\n", Shape::TokenMissing,
       "p", ""},
      {"no token at all", "[[project]]\nname = \"p\"\nadmin_url = \"{url}\"\n", Shape::TokenMissing, "p", ""},
      {"a # inside quotes stays, the comment after them goes",
       "[[project]]\nname = \"p\"\nadmin_url = \"{url}\"\ntoken = \"ab#cd\" # note\n", Shape::Loaded, "p", "ab#cd"},
      {"a bare name", "[[project]]\nname = x\nadmin_url = \"{url}\"\ntoken = \"t\"\n", Shape::Loaded, "x", "t"},
      {"a quoted name", "[[project]]\nname = \"x\"\nadmin_url = \"{url}\"\ntoken = \"t\"\n", Shape::Loaded, "x", "t"},
      {"single quotes are not special", "[[project]]\nname = 'x'\nadmin_url = \"{url}\"\ntoken = \"t\"\n",
       Shape::Loaded, "'x'", "t"},
      {"a spaced header opens nothing: its keys go to the entry before",
       "[[project]]\nname = \"a\"\n[ [project] ]\nadmin_url = \"{url}\"\ntoken = \"t\"\n", Shape::Loaded, "a", "t"},
      {"a single-bracket header with nothing open: its keys go nowhere",
       "[project]\nname = \"a\"\nadmin_url = \"{url}\"\ntoken = \"t\"\n", Shape::NotConfigured, "", ""},
      {"the first entry lacks admin_url: the second is used",
       "[[project]]\nname = \"first\"\ntoken = \"t1\"\n[[project]]\nname = \"second\"\nadmin_url = \"{url}\"\n"
       "token = \"t2\"\n",
       Shape::Loaded, "second", "t2"},
      {"key lines before the first header are ignored",
       "name = \"early\"\nadmin_url = \"{url}\"\ntoken = \"t0\"\n[[project]]\nname = \"late\"\n", Shape::NotConfigured,
       "", ""},
      {"CRLF line ends and no final line feed",
       "[[project]]\r\nname = \"crlf\"\r\nadmin_url = \"{url}\"\r\ntoken = \"tok\"", Shape::Loaded, "crlf", "tok"},
      {"a later key line replaces an earlier one; unknown keys are ignored",
       "[[project]]\nname = \"a\"\nname = \"b\"\nauth = \"token\"\nadmin_url = \"{url}\"\ntoken = \"t\"\n",
       Shape::Loaded, "b", "t"},
      {"the token as stored, inner spaces and all", "[[project]]\nname = \"p\"\nadmin_url = \"{url}\"\ntoken = \" a b \"\n",
       Shape::Loaded, "p", " a b "},
  };
  testsupport::HttpServer stub([](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    // An array is valid JSON but no object, so the load succeeds with six cards of fallback
    // values.
    c.respond(200, "[]", {}, "application/json");
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh folder for each case keeps an earlier case's file from being read in the "no file"
    // case.
    testsupport::TempDir project;
    if (c.file) testsupport::write_file(project / ".brackwin/dashboard.local.toml", with_url(*c.file, stub.url()));
    // The stub's list grows over all cases, so only the difference from this count belongs to this
    // load.
    const size_t before = stub.requests().size();
    const dash::Dashboard d = dash::load(project.path());
    EXPECT_EQ(d.name, c.name);
    switch (c.shape) {
      case Shape::NotConfigured:
        EXPECT_EQ(d.message, std::string(dash::kNotConfigured));
        EXPECT_TRUE(d.needs_setup);
        EXPECT_TRUE(d.widgets.empty());
        // Without a usable entry and token nothing may be sent.
        EXPECT_EQ(stub.requests().size(), before);
        break;
      case Shape::TokenMissing:
        EXPECT_EQ(d.message, std::string(dash::kTokenMissing));
        EXPECT_TRUE(d.needs_setup);
        EXPECT_TRUE(d.widgets.empty());
        EXPECT_EQ(stub.requests().size(), before);
        break;
      case Shape::Loaded: {
        EXPECT_EQ(d.message, std::nullopt);
        EXPECT_FALSE(d.needs_setup);
        EXPECT_EQ(d.widgets.size(), 6u);
        const auto requests = stub.requests();
        // Exactly one request was added; this also guards `back()` below against an empty list.
        ASSERT_EQ(requests.size(), before + 1);
        // The token goes out untrimmed: " a b " gives two spaces after "Bearer".
        EXPECT_EQ(requests.back().header("Authorization"), "Bearer " + c.token_sent);
        break;
      }
    }
  }
}

TEST(DashboardConfig, AnUnreadableFileCountsAsNotConfigured) {
  testsupport::TempDir project;
  // A directory where the file should be: it exists but cannot be read as a file.
  std::filesystem::create_directories(project / ".brackwin/dashboard.local.toml");
  const dash::Dashboard d = dash::load(project.path());
  // A directory in the file's place has the same result as no file: the setup is offered, not a
  // read error.
  EXPECT_EQ(d.message, std::string(dash::kNotConfigured));
  EXPECT_TRUE(d.needs_setup);
}

TEST(DashboardConfig, PlaceholderTokensInAnyCase) {
  // "your" counts in any letter case and anywhere in the token, as does the template's Korean
  // text. Blank tokens count too, including the full-width space U+3000.
  for (const char* token : {"YOUR_TOKEN", "put-your-token", "YoUr", "여기에-내-토큰", "", " \t\u3000"}) {
    EXPECT_TRUE(dash::token_missing(token)) << token;
  }
  // "yo-ur" holds the same letters, but not in one piece, so it is a real token.
  for (const char* token : {"sk_live_1", "yo-ur"}) EXPECT_FALSE(dash::token_missing(token)) << token;
}

}  // namespace
