#pragma once
// A scripted MCP server played by the test program itself: started as
// `/proc/self/exe --mcp-fake LOG [options] [extra args]`, it answers on stdio before
// any test runs (a static initializer in mcp_fake_server.cpp takes over the process).
//
// LOG ("-" for none) receives every line read from stdin. Options:
//   --marker PATH   create PATH at start (shows that the command ran)
//   --noinit        never answer "initialize"
//   --nolist        answer "tools/list" with an error
// Tools: "read" (with a schema), "noschema" (no inputSchema), "nullschema"
// (inputSchema null), and the behaviours of tools/call by tool name:
//   echo        text = arguments.message
//   log         a non-JSON line and a notification before the answer
//   stringid    the answer's id as a string (never matches)
//   late        no answer now; the next call first gets this one's answer
//   exit        the server exits without answering
//   error       an error response {"code":-32000,"message":"boom"}
//   content     [text a, image, text b] with isError true
//   empty       {}
//   env         text "A=<A or unset>,B=<B or unset>"
//   argv        the server's extra arguments joined with ","

#include <filesystem>
#include <string>
#include <vector>

namespace agent::testing {

// argv for starting the fake server (argv[0] is the test program).
std::vector<std::string> fake_mcp_argv(const std::filesystem::path& log, const std::vector<std::string>& extra = {});

}  // namespace agent::testing
