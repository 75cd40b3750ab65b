/*
 * Tests child processes joined to the caller by pipes, and the classes that move lines and bytes
 * through those pipes. The process tests spawn small shell commands through piped(), talk to them
 * under a deadline, and then look at the exit status or at /proc to see what is left running. The
 * splitter and reader tests need no child: they feed strings, a pipe or a memory file and compare
 * the pieces that come out. Reads give a result holding an optional, so a failure, the end of
 * input and an empty line stay distinct.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include "base/file_io.h"
#include "base/piped_child.h"
#include "testsupport/testsupport.h"

namespace {

using base::process::Command;
using base::process::deadline_in;
using base::process::LineReader;
using base::process::LineSplitter;
using base::process::PipedChild;
using base::process::PipeWriter;
using base::process::Stdio;
using namespace std::chrono_literals;

using testsupport::proc_stat;

// Live (not zombie) processes whose process group is `pgid`.
std::vector<pid_t> group_members(pid_t pgid) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    // atoi gives 0 for names that do not start with a number, such as "self", and those are
    // skipped.
    const pid_t pid = static_cast<pid_t>(atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string text = proc_stat(pid);
    // The program name stands in parentheses and may itself hold spaces or ")", so fields are
    // counted from the last ")".
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    // Skips ") " and reads state, parent and group: "12 (sh) S 1 12" gives S, 1 and 12.
    if (sscanf(text.c_str() + paren + 2, "%c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == pgid && state != 'Z' &&
        state != 'X') {
      out.push_back(pid);
    }
  }
  closedir(d);
  return out;
}

// Polls `done` for a while; the time given is a generous bound, not a measurement.
template <typename F>
bool eventually(F done) {
  // 1000 rounds of 5 ms come to about five seconds of sleeping, ended early as soon as the
  // condition holds.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

bool reaped(pid_t pid) {
  // ECHILD says that the pid is no longer a child of ours to wait for; a child that is still
  // running makes waitpid return 0.
  errno = 0;
  return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

Command piped(std::vector<std::string> argv) {
  Command c{std::move(argv)};
  c.stdin_mode = Stdio::Pipe;
  c.stdout_mode = Stdio::Pipe;
  // Errors are thrown away unless a test sets this again, as the one about stderr does.
  c.stderr_mode = Stdio::Null;
  return c;
}

TEST(PipedChild, GroupKillEndsBackgroundJobsAndReaps) {
  auto child = PipedChild::spawn(piped({"sh", "-c", "sleep 30 & echo hi; sleep 30"}));
  ASSERT_TRUE(child.ok()) << child.error().chain();
  // The shell prints "hi" only after it has started the background job, so once the line is here
  // that sleep belongs to the group.
  auto line = child->out().read_line(deadline_in(10s));
  ASSERT_TRUE(line.ok()) << line.error().chain();
  EXPECT_EQ(line->value_or(""), "hi\n");
  const pid_t pid = child->pid();
  EXPECT_TRUE(eventually([&] { return group_members(pid).size() >= 2; })) << "both sleeps";

  child->kill_group(SIGKILL);
  auto status = child->wait_for(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_TRUE(reaped(pid));
  // The background sleep is the shell's child, not ours, so waitpid cannot tell its end and /proc
  // is watched instead.
  EXPECT_TRUE(eventually([&] { return group_members(pid).empty(); }));
}

TEST(PipedChild, DropKillsAndReapsWithoutBlocking) {
  pid_t pid;
  {
    // An ignored signal stays ignored in the programs a shell starts, so SIGTERM would end neither
    // the shell nor its sleeps.
    auto child = PipedChild::spawn(piped({"sh", "-c", "trap '' TERM; sleep 30 & sleep 30"}));
    ASSERT_TRUE(child.ok());
    pid = child->pid();
    EXPECT_FALSE(child->try_wait().has_value());  // running, and try_wait returned
  }
  // The drop returned at once; the reaper finishes the job.
  EXPECT_TRUE(eventually([&] { return reaped(pid) && base::process::reaper_pending() == 0; }));
  EXPECT_TRUE(eventually([&] { return group_members(pid).empty(); }));
}

std::string random_bytes(size_t n) {
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(PipedChild, LargeWriteWhileTheChildWritesDoesNotDeadlock) {
  const std::string data = random_bytes(8 << 20);
  auto child = PipedChild::spawn(piped({"cat"}));
  ASSERT_TRUE(child.ok());
  // cat echoes as we write; its output pipe fills long before we are done, so the
  // write must keep reading.
  ASSERT_TRUE(child->write(data, deadline_in(60s)).ok());
  // cat ends only at the end of its input; with the pipe left open, the read below would wait
  // until its deadline.
  child->close_stdin();
  // Has to return the bytes taken in during the write as well, followed by those still in the
  // pipe.
  auto back = child->out().read_to_end(deadline_in(60s));
  ASSERT_TRUE(back.ok()) << back.error().chain();
  // Compared inside EXPECT_TRUE so that a failure prints a size and not 8 MiB of random bytes.
  EXPECT_TRUE(*back == data) << "got " << back->size() << " bytes";
  EXPECT_TRUE(child->wait().success());
}

TEST(PipedChild, WriterThreadAndLineReaderThread) {
  auto child = PipedChild::spawn(piped({"cat"}));
  ASSERT_TRUE(child.ok());
  // The two pipe ends move out of the child into their own objects; the child is kept for the wait
  // at the end.
  PipeWriter writer(child->take_stdin());
  LineReader lines(child->take_stdout());
  // 8 MB of lines queued at once: send never blocks, the reader drains concurrently.
  std::string line(1023, 'x');
  for (int i = 0; i < 8192; ++i) ASSERT_TRUE(writer.send(line + "\n"));
  ASSERT_TRUE(writer.send("last\r\nno newline"));
  // Ends cat's input once the queue is written, which in turn ends the output and lets the loop
  // below finish.
  writer.close();
  int count = 0;
  std::string last;
  for (;;) {
    auto next = lines.next(deadline_in(60s));
    ASSERT_TRUE(next.ok()) << next.error().chain();
    if (!next->has_value()) break;
    // The full lines are only counted; whatever differs is joined with "|", so a damaged line
    // would show up in the comparison of `last`.
    if (**next == line) ++count; else last += **next + "|";
  }
  EXPECT_EQ(count, 8192);
  EXPECT_EQ(last, "last|no newline|");
  EXPECT_TRUE(lines.at_end());
  EXPECT_TRUE(child->wait().success());
}

TEST(PipedChild, WritesToAChildThatExitedFail) {
  auto child = PipedChild::spawn(piped({"true"}));
  ASSERT_TRUE(child.ok());
  // Waiting first makes sure that the reading end is gone, so the write cannot slip into the pipe
  // of a child still alive.
  child->wait();
  auto st = child->write(std::string(1 << 20, 'a'), deadline_in(10s));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code(), EPIPE);

  auto again = PipedChild::spawn(piped({"true"}));
  ASSERT_TRUE(again.ok());
  again->wait();
  PipeWriter writer(again->take_stdin());
  // The result is not checked, because the data is only queued here; flush is where the failed
  // write shows.
  writer.send(std::string(1 << 20, 'a'));
  EXPECT_FALSE(writer.flush(10s));
  ASSERT_TRUE(writer.error().has_value());
  EXPECT_FALSE(writer.send("more"));
}

TEST(PipedChild, ReadsTimeOutAndEndOfInputIsReported) {
  // The shell waits in `read x`, so nothing is printed before "go" is sent and the first read has
  // to time out.
  auto child = PipedChild::spawn(piped({"sh", "-c", "read x; printf 'ab'"}));
  ASSERT_TRUE(child.ok());
  auto early = child->out().read_line(deadline_in(50ms));
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().kind(), base::ErrorKind::Timeout);
  ASSERT_TRUE(child->write("go\n").ok());
  // A read that comes up short must not use up what it saw: the read_line after it still gets
  // "ab".
  auto cut = child->out().read_exact(3, deadline_in(10s));
  EXPECT_FALSE(cut.ok());  // only two bytes before the end
  auto none = child->out().read_line(deadline_in(10s));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, std::optional<std::string>("ab"));
  auto end = child->out().read_line(deadline_in(10s));
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end->has_value());
  EXPECT_TRUE(child->out().at_end());
}

TEST(PipedChild, CwdEnvironmentAndStderrReachTheirPlaces) {
  testsupport::TempDir dir;
  Command c = piped({"sh", "-c", "pwd; echo \"$BW_X\"; echo err >&2"});
  c.cwd = dir.path();
  c.env = {{"BW_X", "overlay"}};
  c.stderr_mode = Stdio::Pipe;
  auto child = PipedChild::spawn(c);
  ASSERT_TRUE(child.ok());
  child->close_stdin();
  auto out = child->out().read_to_end(deadline_in(10s));
  auto err = child->err().read_to_end(deadline_in(10s));
  ASSERT_TRUE(out.ok() && err.ok());
  // The temporary path may lead through symbolic links, so it is resolved before it is compared
  // with what pwd prints.
  EXPECT_EQ(*out, std::filesystem::canonical(dir.path()).string() + "\noverlay\n");
  EXPECT_EQ(*err, "err\n");
  EXPECT_TRUE(child->wait().success());
}

// Every line and every over-long head a splitter of `max` gives for `input` fed in
// pieces of `piece` bytes: lines as they are, heads as "!" + head.
std::vector<std::string> split(const std::string& input, size_t max, size_t piece) {
  std::vector<std::string> out;
  LineSplitter splitter(max);
  const LineSplitter::Handler line = [&](std::string& l) {
    out.push_back(l);
    return true;
  };
  const LineSplitter::Handler head = [&](std::string& h) {
    out.push_back("!" + h);
    return true;
  };
  for (size_t i = 0; i < input.size(); i += piece) {
    EXPECT_TRUE(splitter.feed(std::string_view(input).substr(i, piece), line, head));
  }
  // finish takes no head handler: the head of an over-long last line was already reported during
  // feed.
  EXPECT_TRUE(splitter.finish(line));
  return out;
}

TEST(LineSplitter, LinesAtTheCapPassAndLongerOnesAreDroppedUpToTheirLineFeed) {
  using V = std::vector<std::string>;
  struct Case {
    std::string input;
    V want;
  } cases[] = {
      {"abcd\nxy\n", V{"abcd", "xy"}},                  // exactly the cap
      {"abcde\nxy\n", V{"!abcd", "xy"}},                // one byte over: one head, then on
      {"abc\r\nxy", V{"abc", "xy"}},                    // "\r\n": the "\r" goes; a last line without "\n"
      {"abcd\r\nxy", V{"!abcd", "xy"}},                // the "\r" counts towards the cap
      {"abcdefghij\nabcdefghij", V{"!abcd", "!abcd"}},  // a last over-long line is not delivered
      {"\n\nab\r", V{"", "", "ab\r"}},                  // a "\r" not before "\n" stays
      {"", V{}},
  };
  for (const auto& c : cases) {
    // Single bytes and threes make "\r\n" and the cap fall across two feeds; the last size gives
    // the whole input at once. The result must not depend on it.
    for (size_t piece : {size_t{1}, size_t{3}, c.input.size() + 1}) {
      EXPECT_EQ(split(c.input, 4, piece), c.want) << c.input << " in pieces of " << piece;
    }
  }
}

TEST(LineSplitter, AHandlerStopsTheSplitting) {
  LineSplitter splitter(8);
  int seen = 0;
  // True for the first line and false for the second, so feed returns false and "c" is never
  // handed over.
  const LineSplitter::Handler stop = [&](std::string&) { return ++seen < 2; };
  EXPECT_FALSE(splitter.feed("a\nb\nc\n", stop, stop));
  EXPECT_EQ(seen, 2);
}

TEST(LineReader, ALineAboveTheCapIsDroppedWithOneNoticeAndReadingGoesOn) {
  // The default cap itself: a line of exactly 64 MiB passes, one byte more is dropped.
  const size_t cap = base::process::LineLimits::kMaxLine;
  ASSERT_EQ(cap, size_t{64} << 20);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::vector<size_t> dropped;
  LineReader::Limits limits;
  // Keeps the size alone, since the view need not stay valid after the call.
  limits.on_dropped = [&](std::string_view head) { dropped.push_back(head.size()); };
  LineReader lines(base::UniqueFd(fds[0]), limits);
  // The writer needs its own thread: a pipe holds far less than 64 MiB, so writing it all before
  // reading would block for good. Closing the descriptor at its end is what gives the reader its
  // end of input.
  std::thread writer([fd = fds[1], cap] {
    const std::string at_cap = std::string(cap, 'a') + "\n";
    const std::string over = std::string(cap + 1, 'b') + "\nafter\n";
    for (const std::string* s : {&at_cap, &over}) {
      for (size_t done = 0; done < s->size();) {
        // A write to a pipe may take only part of the data, so the loop goes on from where it
        // stopped.
        const ssize_t n = ::write(fd, s->data() + done, s->size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    }
    ::close(fd);
  });
  std::vector<size_t> sizes;
  std::string last;
  for (;;) {
    auto next = lines.next(deadline_in(60s));
    ASSERT_TRUE(next.ok()) << next.error().chain();
    if (!next->has_value()) break;
    sizes.push_back((*next)->size());
    last = std::move(**next);
  }
  writer.join();
  // The sizes of the first line and of "after"; the line of cap + 1 bytes between them is missing.
  EXPECT_EQ(sizes, (std::vector<size_t>{cap, 5}));
  EXPECT_EQ(last, "after");
  EXPECT_EQ(dropped, (std::vector<size_t>{cap}));  // told once, with the line's head
}

TEST(BufferedReader, ReadLineStopsAtItsLimit) {
  struct Case {
    std::string input;
    size_t max;
    std::vector<std::string> want;  // read_line's results until the end
  } cases[] = {
      {"abc\nd\n", 4, {"abc\n", "d\n"}},    // a line with its "\n" exactly at the limit
      {"abcd\ne", 4, {"abcd", "\n", "e"}},  // one over: the head, then the rest
      {"abcdefgh", 4, {"abcd", "efgh"}},    // no line feed at all
  };
  for (const auto& c : cases) {
    auto fd = base::memory_file(c.input);
    ASSERT_TRUE(fd.ok());
    base::process::BufferedReader in(std::move(*fd));
    std::vector<std::string> got;
    for (;;) {
      // Here the limit counts the "\n", unlike the splitter's cap: "abc\n" just fits into 4.
      // Nothing is dropped either, and the rest of a longer line comes with the next calls.
      auto line = in.read_line(deadline_in(10s), c.max);
      ASSERT_TRUE(line.ok()) << line.error().chain();
      if (!line->has_value()) break;
      got.push_back(**line);
    }
    EXPECT_EQ(got, c.want) << c.input;
  }
}

}  // namespace
