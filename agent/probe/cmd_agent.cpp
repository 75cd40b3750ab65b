// fake-gateway SCRIPT: serves a scripted answer (the script format of the loopback test
// server) to every request on 127.0.0.1, prints the port, and runs until interrupted;
// each request is written to standard error.
//
// chat [--mode M] PROMPT: one turn of the built-in agent's gateway client against
// BRACKWIN_RELAY (the access token is read from standard input), printing each piece as
// it arrives, then the blocks and the stop reason.

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <iostream>
#include <iterator>
#include <string>

#include "agent/relay_llm.h"
#include "base/json.h"
#include "testsupport/http_server.h"
#include "tools/bwprobe/probe.h"

namespace {

struct NeverCancel : agent::Cancel {
  bool is_cancelled() const override { return false; }
};

std::string stop_text(const agent::StopReason& s) {
  switch (s.kind) {
    case agent::StopReason::Kind::EndTurn: return "EndTurn";
    case agent::StopReason::Kind::ToolUse: return "ToolUse";
    case agent::StopReason::Kind::MaxTokens: return "MaxTokens";
    case agent::StopReason::Kind::Other: return "Other(" + s.other + ")";
  }
  return "?";
}

}  // namespace

// Registered by hand: the command's name has a dash, which BWPROBE_COMMAND cannot make.
static int fake_gateway(const bwprobe::Args& args);
static bwprobe::Registrar register_fake_gateway("fake-gateway", "SCRIPT", &fake_gateway);

static int fake_gateway(const bwprobe::Args& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: bwprobe fake-gateway SCRIPT\n");
    return 2;
  }
  std::ifstream in(args[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "bwprobe: cannot read %s\n", args[0].c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto script = testsupport::parse_script(text.str());
  if (!script.ok()) {
    std::fprintf(stderr, "bwprobe: %s\n", script.error().outermost().c_str());
    return 1;
  }
  // Signals are taken by sigwait below; the server's threads inherit the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto steps = *script;
  testsupport::HttpServer server([&steps](const testsupport::HttpRequest& req, testsupport::HttpConnection& c) {
    std::fprintf(stderr, "%s %s (%zu body bytes)\n", req.method.c_str(), req.target.c_str(), req.body.size());
    testsupport::play_script(steps, c);
  });
  std::printf("%u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}

BWPROBE_COMMAND(chat, "[--mode M] PROMPT   (token on standard input)") {
  std::string mode = "flow";
  std::string prompt;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--mode" && i + 1 < args.size()) {
      mode = args[++i];
    } else if (prompt.empty()) {
      prompt = args[i];
    } else {
      std::fprintf(stderr, "usage: bwprobe chat [--mode M] PROMPT\n");
      return 2;
    }
  }
  if (prompt.empty()) {
    std::fprintf(stderr, "usage: bwprobe chat [--mode M] PROMPT\n");
    return 2;
  }
  std::string token((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();

  auto llm = agent::RelayLlm::create(mode, token);
  if (!llm.ok()) {
    std::fprintf(stderr, "bwprobe: %s\n", llm.error().outermost().c_str());
    return 1;
  }
  std::vector<agent::Message> history{{agent::Role::User, {agent::text_block(prompt)}}};
  auto r = (*llm)->turn("", history, {}, NeverCancel{}, [](std::string_view piece) {
    std::printf("piece: %.*s\n", static_cast<int>(piece.size()), piece.data());
    std::fflush(stdout);
  });
  if (!r.ok()) {
    std::printf("error: %s\n", r.error().outermost().c_str());
    return 1;
  }
  for (const agent::Block& b : r->blocks) {
    if (const auto* t = b.text()) std::printf("text: %s\n", t->text.c_str());
    if (const auto* u = b.tool_use()) {
      std::printf("tool_use: id=%s name=%s input=%s\n", u->id.c_str(), u->name.c_str(),
                  base::json::compact(u->input).c_str());
    }
  }
  std::printf("stop: %s\n", stop_text(r->stop_reason).c_str());
  std::printf("tokens: %llu\n", static_cast<unsigned long long>((*llm)->total_tokens()));
  return 0;
}
