#pragma once
// A fake model gateway on 127.0.0.1 for the client's tests: answers every request with
// a script (testsupport::parse_script) or a handler, records every request, and points
// BRACKWIN_RELAY at itself while it lives.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/relay_llm.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace agent_test {

class FakeGateway {
 public:
  explicit FakeGateway(testsupport::HttpHandler handler, std::string suffix = "/v1")
      : server_(std::move(handler)), env_("BRACKWIN_RELAY", server_.url() + suffix) {}

  static testsupport::HttpHandler script(const std::string& text) {
    auto steps = testsupport::parse_script(text);
    EXPECT_TRUE(steps.ok()) << (steps.ok() ? "" : steps.error().outermost());
    auto shared = std::make_shared<std::vector<testsupport::ScriptStep>>();
    if (steps.ok()) *shared = *steps;
    return [shared](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
      testsupport::play_script(*shared, c);
    };
  }

  // Every turn answered with `reply` in one streamed piece (a text needing no JSON
  // escapes).
  static testsupport::HttpHandler answering(std::string reply) {
    return [reply = std::move(reply)](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
      c.start_chunked(200);
      c.chunk("data: {\"choices\":[{\"delta\":{\"content\":\"" + reply + "\"}}]}\n\n");
      c.chunk("data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n");
      c.chunk("data: [DONE]\n\n");
      c.end_chunked();
    };
  }

  std::vector<testsupport::HttpRequest> requests() const { return server_.requests(); }

 private:
  testsupport::HttpServer server_;
  testsupport::ScopedEnv env_;
};

inline std::unique_ptr<agent::RelayLlm> client(std::string_view mode = "flow", std::string token = "tok",
                                               agent::GatewayOptions options = {}) {
  auto c = agent::RelayLlm::create(mode, std::move(token), std::move(options));
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

struct NeverCancel : agent::Cancel {
  bool is_cancelled() const override { return false; }
};

}  // namespace agent_test
