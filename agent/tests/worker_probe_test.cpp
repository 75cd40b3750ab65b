// The developer probe runs one prompt as a new user would: against a fake gateway,
// answering the approval request on its standard input.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "agent/tests/fake_gateway.h"
#include "base/piped_child.h"
#include "testsupport/testsupport.h"

namespace {

TEST(WorkerProbe, OnePromptWithAnApprovedCommand) {
  const auto probe = testsupport::bwprobe_path();
  if (!std::filesystem::exists(probe)) GTEST_SKIP() << "bwprobe is not part of this build";
  std::atomic<int> n{0};
  agent_test::FakeGateway gw([&](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.start_chunked(200);
    if (n++ == 0) {
      c.chunk(R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"bash","arguments":"{\"command\":\"echo ran > out.txt\"}"}}]}}]})"
              "\n\n");
    } else {
      c.chunk(R"(data: {"choices":[{"delta":{"content":"All done."}}]})" "\n\n");
    }
    c.chunk("data: [DONE]\n\n");
    c.end_chunked();
  });
  testsupport::TempDir project;
  base::process::Command cmd({probe.string(), "agent", "--root", project.path().string(), "--mode", "logic",
                              "--token-stdin", "make a file"});
  cmd.stdin_mode = base::process::Stdio::Pipe;
  auto child = base::process::PipedChild::spawn(cmd);
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child->write("tok\ny\n", base::process::deadline_in(std::chrono::seconds(30))).ok());
  child->close_stdin();
  auto out = child->out().read_to_end(base::process::deadline_in(std::chrono::seconds(60)));
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(child->wait().success());
  // The approval's note stands in the reply where the command ran, before the answer.
  EXPECT_EQ(*out,
            "\n🔧 bash(echo ran > out.txt)\n\n[approve] echo ran > out.txt ? [y/N] \n✓ 승인됨 — 실행: echo ran > out.txt\n"
            "All done.\n[history] 4 messages\n");
  EXPECT_EQ(testsupport::read_file(project / "out.txt"), "ran\n");
  const auto reqs = gw.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer tok");
}

}  // namespace
