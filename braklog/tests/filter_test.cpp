/*
 * Checks which records a parsed directive string lets through, using tables of target, level and
 * expected outcome. One helper runs each table against both the plain filter and a cached copy, so
 * the two have to agree. The directive strings cover the built-in default, a single level, and
 * mixed input with spaces, repeats and errors.
 */
#include <gtest/gtest.h>

#include "braklog/braklog.h"
#include "braklog/filter.h"

namespace {

using braklog::CachedFilter;
using braklog::Filter;
using braklog::Level;

struct Case {
  const char* target;
  Level level;
  bool passes;
};

// In the first round a target's first row fills the cache, and later rows for it are already hits.
// The target and level are printed on failure because all rows share the same two checks.
void expect_cases(const Filter& f, std::initializer_list<Case> cases) {
  const CachedFilter cached(f);
  for (int round = 0; round < 2; ++round) {  // the second round answers from the cache
    for (const auto& c : cases) {
      EXPECT_EQ(f.enabled(c.target, c.level), c.passes) << c.target << " " << braklog::level_name(c.level);
      EXPECT_EQ(cached.enabled(c.target, c.level), c.passes) << c.target << " " << braklog::level_name(c.level);
    }
  }
}

// Children follow the longest target that matches them, so "relay::quic::netreport" holds back
// warnings that "relay::quic" lets through. These rows pin the default string: changing it means
// revisiting them.
TEST(LogFilter, DefaultQuietsTheQuicEndpoint) {
  expect_cases(Filter::parse(braklog::kDefaultFilter),
               {
                   {"brackwin", Level::Info, true},
                   {"brackwin", Level::Debug, false},
                   {"relay::quic", Level::Info, false},
                   {"relay::quic", Level::Warn, true},
                   {"relay::quic::conn", Level::Info, false},  // a child of the endpoint
                   {"relay::quic::socket", Level::Warn, true},
                   {"relay::quic::socket", Level::Info, false},
                   {"relay::quic::netreport", Level::Warn, false},
                   {"relay::quic::netreport", Level::Error, true},
                   {"relay::quicker", Level::Info, true},  // not a child: no "::"
                   {"relay", Level::Info, true},
                   {"trace::span", Level::Warn, false},
                   {"trace::span::enter", Level::Error, true},
               });
}

// A lone level leaves the target list empty, so each lookup ends at the base level. "off" stops
// even errors.
TEST(LogFilter, SingleLevelAppliesToEveryTarget) {
  expect_cases(Filter::parse("debug"), {
                                           {"brackwin", Level::Debug, true},
                                           {"relay::quic::netreport", Level::Debug, true},
                                           {"trace::span", Level::Debug, true},
                                           {"agent", Level::Trace, false},
                                       });
  expect_cases(Filter::parse("off"), {{"brackwin", Level::Error, false}});
}

TEST(LogFilter, DirectiveSyntax) {
  std::vector<std::string> rejected;
  // "bogus" is no level, "loud" is none either, and "=info" has no target. The empty piece between
  // two commas is skipped without being reported, and rejected pieces keep their input order.
  const Filter f = Filter::parse(" warn , agent = TRACE,agent::mcp=off,bogus,x=loud,=info,,agent::mcp=error ", &rejected);
  EXPECT_EQ(rejected, (std::vector<std::string>{"bogus", "x=loud", "=info"}));
  // "agent::mcpx" is no child of "agent::mcp", so it falls to "agent" and passes at trace.
  expect_cases(f, {
                      {"agent", Level::Trace, true},
                      {"agent::bridge", Level::Trace, true},
                      {"agent::mcp", Level::Warn, false},  // the later directive for the target wins
                      {"agent::mcp", Level::Error, true},
                      {"agent::mcpx", Level::Trace, true},
                      {"other", Level::Info, false},
                      {"other", Level::Warn, true},
                  });
  // Without a bare level only errors of other targets pass.
  expect_cases(Filter::parse(""), {{"a", Level::Warn, false}, {"a", Level::Error, true}});
  // "b" matches no target and is held against the initial base level, error.
  expect_cases(Filter::parse("a=debug"), {{"a", Level::Debug, true}, {"b", Level::Warn, false}});
}

}  // namespace
