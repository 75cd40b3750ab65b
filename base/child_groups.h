#pragma once
// The process groups this process has started and not yet reaped the leader of, so that
// quitting ends every one of them, whoever holds (or dropped) the handle.
//
//   base::process::track_group(pid, GroupKind::Plain);   // right after the spawn
//   ... waitid(WEXITED | WNOWAIT) saw the leader end ...
//   base::process::forget_group(pid);                     // then reap it
//   base::process::end_child_groups(300ms);               // at quit
//
// A group is forgotten while its ended leader is still a zombie, so its id cannot have
// been taken by another process when quitting signals the groups still listed; both
// happen under one lock.

#include <sys/types.h>

#include <chrono>
#include <cstddef>

namespace base::process {

enum class GroupKind {
  Plain,     // a program and whatever it starts in its group
  Terminal,  // a shell leading the session of a terminal: hung up before it is killed
  HungUp,    // such a shell once its terminal was dropped: waited for, not signalled again
};

// Lists `group` (again, with a new kind).
void track_group(pid_t group, GroupKind kind);
void forget_group(pid_t group);
bool tracked(pid_t group);

// Ends every tracked group: terminal shells not hung up yet are sent SIGHUP and SIGCONT, so that they
// hang up their jobs (each in a group of its own), and are given up to `hangup_wait` to
// end; then every group still listed gets SIGKILL. Returns without reaping: it is the
// last thing before the process ends.
void end_child_groups(std::chrono::milliseconds hangup_wait);

// Sends SIGHUP and SIGCONT to the group of every process still in session `session`
// but its leader, as a terminal's hang-up reaches them. Called when a terminal's shell
// has ended, before it is reaped: a shell killed after its grace, or one whose hang-up
// of a job was lost (a job forked just then still runs the shell's own handler, which
// only notes the signal), leaves its jobs running in groups of their own otherwise.
// A job started with nohup ignores the signal and stays; one in a session of its own
// (setsid) is not a member. Returns the number of groups signalled.
size_t hang_up_session(pid_t session);

// After hang_up_session: for up to `settle`, hangs up again every member of `session`
// still there whose SIGHUP is at its default action. A job that was between its fork
// and its exec when the hang-up came ran the shell's handler then, which only noted
// the signal; once it has exec'd, the signal kills it as it should. Members that
// ignore the signal (nohup) are left alone; it returns once only those are left.
void hang_up_stragglers(pid_t session, std::chrono::milliseconds settle);

// Waits for `pid`, a child of ours, to end and reaps it, forgetting its group in
// between. `block` false: returns 0 at once when it is still running. Returns the pid
// reaped (its wait status in `status`), 0, or -1 with errno.
pid_t reap_tracked(pid_t pid, int* status, bool block);

}  // namespace base::process
