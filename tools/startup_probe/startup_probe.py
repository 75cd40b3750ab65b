#!/usr/bin/env python3
"""Start-up and idle figures of the built program under Xvfb, for a developer's note.

  startup_probe.py startup [--runs 10]   exec -> first painted frame, three kinds of start,
                                          with a GTK dialog's exec -> window map beside them
  startup_probe.py idle [--seconds 60]   CPU, wake-ups and RSS of an idle quad window with
                                          1,000 messages a pane and the composer focused
  startup_probe.py idle-views [--seconds 60]
                                          the table of CPU at rest per view: a file open, the
                                          terminal panel with an idle shell, Kanban, Calendar
                                          (also with 2,000 events and 5,000 to-dos), Dashboard,
                                          two windows

Each start gets a fresh HOME (XDG dirs and BRACKWIN_DATA_DIR inside it). The first
painted frame is the logger's line written when the window's first frame is on screen
(its UTC millisecond time stamp against the time just before exec). The restored session
has four Claude panes resuming stored transcripts; `claude` is the stand-in agent of the
build (agent_fake_claude), which answers slowly. Run it on a quiet machine (load < 1).
"""

import argparse
import datetime
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

FIRST_FRAME_LINE = "첫 화면 그림"
CLK_TCK = os.sysconf("SC_CLK_TCK")


def free_display():
    for n in range(90, 50, -1):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return f":{n}"
    sys.exit("no free X display between :51 and :90")


class Xvfb:
    def __enter__(self):
        self.display = free_display()
        self.proc = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1440x900x24", "-nolisten", "tcp"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{self.display[1:]}"):
                break
            time.sleep(0.05)
        time.sleep(0.3)
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()


def home_env(home, display, extra_path=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "BRACKWIN_"))}
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_STATE_HOME": os.path.join(home, ".local/state"),
        "BRACKWIN_DATA_DIR": os.path.join(home, "brackwin-data"),
        "DISPLAY": display,
        "SHELL": "/bin/bash",
    })
    if extra_path:
        env["PATH"] = extra_path + ":" + env.get("PATH", "/usr/bin:/bin")
    return env


def slow_login_shell(home, seconds):
    """A login and interactive shell that take `seconds` to start, as many users' do."""
    if seconds <= 0:
        return
    for name in (".bash_profile", ".bashrc"):
        with open(os.path.join(home, name), "w") as f:
            f.write(f"sleep {seconds}\n")


def make_project(path, files=40):
    os.makedirs(os.path.join(path, "src"), exist_ok=True)
    for i in range(files):
        with open(os.path.join(path, "src", f"m{i}.rs"), "w") as f:
            f.write(f"fn f{i}() -> u32 {{ {i} }}\n")
    subprocess.run(["git", "init", "-q", path], check=True)
    subprocess.run(["git", "-C", path, "add", "."], check=True)
    subprocess.run(["git", "-C", path, "-c", "user.email=p@example.invalid", "-c", "user.name=p", "commit", "-qm",
                    "start"], check=True)


def claude_dir_name(path):
    return "".join(c if c.isascii() and c.isalnum() else "-" for c in path)


def write_transcript(home, root, session, messages):
    d = os.path.join(home, ".claude", "projects", claude_dir_name(root))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, session + ".jsonl"), "w") as f:
        for i in range(messages):
            if i % 2 == 0:
                rec = {"type": "user", "sessionId": session,
                       "message": {"role": "user", "content": f"question {i}: how does this part work?"}}
            else:
                rec = {"type": "assistant", "sessionId": session,
                       "message": {"role": "assistant", "content": [
                           {"type": "text", "text": f"Answer {i} with **bold**, `code` and a list:\n- one\n- two"}]}}
            f.write(json.dumps(rec) + "\n")


def fake_agents(build, home):
    """`claude` and `codex` stand-ins on a bin directory of their own; they answer slowly."""
    bin_dir = os.path.join(home, "fake-bin")
    os.makedirs(bin_dir, exist_ok=True)
    for name in ("claude", "codex"):
        src = os.path.join(build, "agent", f"agent_fake_{name}")
        if not os.path.exists(src):
            sys.exit(f"{src} is missing: build the agent_fake_{name} target")
        shutil.copy(src, os.path.join(bin_dir, name))
    os.makedirs(os.path.join(home, "fake-records"), exist_ok=True)
    return bin_dir


def restored_home(build, home, messages):
    """Four Claude panes of the last run, in the quad layout, each resuming a transcript."""
    roots = []
    for k in range(4):
        root = os.path.join(home, f"proj{k}")
        make_project(root, files=10)
        roots.append(root)
        write_transcript(home, root, f"0000000{k}-aaaa-bbbb-cccc-dddddddddddd", messages)
    settings = {
        "split_layout": "quad",
        "pane_roots": roots,
        "pane_mode": ["claude"] * 4,
        "pane_cli_session": [f"claude:0000000{k}-aaaa-bbbb-cccc-dddddddddddd" for k in range(4)],
        "onboarding_shown": True,
        "pane_nav_hint_shown": True,
    }
    os.makedirs(os.path.join(home, ".config", "brackwin"), exist_ok=True)
    with open(os.path.join(home, ".config", "brackwin", "settings.json"), "w") as f:
        json.dump(settings, f)
    return fake_agents(build, home), roots[0]


def launch(binary, env, cwd):
    env = dict(env)
    env.setdefault("FAKE_CLAUDE_SCRIPT", "sleep 3000\nreadall")
    env.setdefault("FAKE_CODEX_SCRIPT", "sleep 3000\nreadall")
    env.setdefault("FAKE_CLAUDE_DIR", os.path.join(env["HOME"], "fake-records"))
    env.setdefault("FAKE_CODEX_DIR", os.path.join(env["HOME"], "fake-records"))
    started = time.time()
    proc = subprocess.Popen([binary], env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, errors="replace", start_new_session=True)
    return proc, started


def first_frame_ms(proc, started, timeout=30):
    deadline = time.time() + timeout
    for line in proc.stderr:
        if FIRST_FRAME_LINE in line:
            stamp = line[1:line.index("Z")]
            at = datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%f").replace(
                tzinfo=datetime.timezone.utc).timestamp()
            return (at - started) * 1000
        if time.time() > deadline:
            break
    return None


def stop(proc):
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=5)
    except Exception:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def gtk_map_ms(display):
    """A GTK dialog's exec -> its window mapped (viewable), polled every 5 ms."""
    title = f"probe-{os.getpid()}-{time.time()}"
    env = dict(os.environ, DISPLAY=display)
    started = time.time()
    proc = subprocess.Popen(["zenity", "--info", "--title", title, "--text", "probe"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    mapped = None
    deadline = started + 20
    while time.time() < deadline:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=env,
                           capture_output=True, text=True)
        if r.stdout.strip():
            mapped = (time.time() - started) * 1000
            break
        time.sleep(0.005)
    stop(proc)
    return mapped


def summary(name, values):
    values = [v for v in values if v is not None]
    if not values:
        return f"{name:28s} no figure"
    return (f"{name:28s} median {statistics.median(values):7.1f} ms  min {min(values):7.1f}  max {max(values):7.1f}"
            f"  (n={len(values)})")


def run_startup(args):
    binary = os.path.abspath(args.binary or os.path.join(args.build, "brackwin", "brackwin"))
    results = {"fresh home": [], "project": [], "restored, four CLI panes": [], "GTK dialog (zenity) map": []}
    with Xvfb() as x:
        for run in range(args.runs):
            for kind in ("fresh home", "project", "restored, four CLI panes"):
                home = tempfile.mkdtemp(prefix="bw-probe-")
                slow_login_shell(home, args.shell_delay)
                cwd, extra = home, None
                if kind == "project":
                    cwd = os.path.join(home, "proj")
                    make_project(cwd)
                elif kind.startswith("restored"):
                    extra, cwd = restored_home(args.build, home, 200)
                proc, started = launch(binary, home_env(home, x.display, extra), cwd)
                results[kind].append(first_frame_ms(proc, started))
                time.sleep(0.5)
                stop(proc)
                shutil.rmtree(home, ignore_errors=True)
            results["GTK dialog (zenity) map"].append(gtk_map_ms(x.display))
    print(f"binary {binary}, {args.runs} runs, login shell delay {args.shell_delay} s, "
          f"load {os.getloadavg()[0]:.2f}")
    for name, values in results.items():
        print(summary(name, values))


def proc_cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def thread_cpu_ticks(pid):
    """CPU ticks of each thread by name (threads of one name added up)."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                head, rest = f.read().rsplit(")", 1)
            name = head.split("(", 1)[1]
            fields = rest.split()
            out[name] = out.get(name, 0) + int(fields[11]) + int(fields[12])
        except FileNotFoundError:
            pass
    return out


def proc_switches(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total


def ui_thread_wakeups(pid):
    """Times the UI thread (the process's first) went to sleep waiting, and so woke."""
    with open(f"/proc/{pid}/task/{pid}/status") as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches"):
                return int(line.split()[1])
    return 0


def proc_rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS"):
                return int(line.split()[1])
    return 0


def run_idle(args):
    binary = os.path.abspath(args.binary or os.path.join(args.build, "brackwin", "brackwin"))
    with Xvfb() as x:
        home = tempfile.mkdtemp(prefix="bw-idle-")
        extra, cwd = restored_home(args.build, home, 1000)
        env = home_env(home, x.display, extra)
        proc, started = launch(binary, env, cwd)
        first_frame_ms(proc, started)
        # Nothing may block on a full pipe while we wait.
        drain = subprocess.Popen(["cat"], stdin=proc.stderr, stdout=subprocess.DEVNULL)
        time.sleep(2)
        # The composer focused: a click into it (bottom middle of the focused pane).
        subprocess.run(["xdotool", "mousemove", "360", "860", "click", "1"], env=dict(os.environ, DISPLAY=x.display))
        time.sleep(args.settle)
        for mode in ("caret resting", "caret blinking"):
            keys = mode == "caret blinking"
            cpu0, sw0, rss0, t0 = proc_cpu_ticks(proc.pid), proc_switches(proc.pid), proc_rss_kb(proc.pid), time.time()
            ui0 = ui_thread_wakeups(proc.pid)
            threads0 = thread_cpu_ticks(proc.pid)
            next_key = t0
            while time.time() - t0 < args.seconds:
                if keys and time.time() >= next_key:
                    # An arrow key every 5 s keeps the caret blinking (it rests after 10 s).
                    subprocess.run(["xdotool", "key", "Right"], env=dict(os.environ, DISPLAY=x.display))
                    next_key += 5
                time.sleep(0.2)
            cpu1, sw1, rss1, t1 = proc_cpu_ticks(proc.pid), proc_switches(proc.pid), proc_rss_kb(proc.pid), time.time()
            ui1 = ui_thread_wakeups(proc.pid)
            threads1 = thread_cpu_ticks(proc.pid)
            secs = t1 - t0
            print(f"{mode:15s} CPU {100.0 * (cpu1 - cpu0) / CLK_TCK / secs:.3f} % of a core, "
                  f"{(sw1 - sw0) / secs:.1f} context switches/s ({(ui1 - ui0) / secs:.2f} UI-thread wake-ups/s), RSS {rss0 / 1024:.1f} -> {rss1 / 1024:.1f} MB "
                  f"over {secs:.0f} s")
            busy = sorted(((threads1.get(n, 0) - threads0.get(n, 0), n) for n in threads1), reverse=True)
            print("   by thread (ticks of 1/%d s): %s" % (CLK_TCK, ", ".join(f"{n} {t}" for t, n in busy[:5] if t)))
            if keys:
                break
            time.sleep(1)
        stop(proc)
        drain.wait()
        shutil.rmtree(home, ignore_errors=True)

def big_workspace(data_dir, events, todos):
    """A planner store of `events` events and `todos` to-dos."""
    os.makedirs(data_dir, exist_ok=True)
    store = {
        "todos": [{"text": f"to-do {i}", "done": i % 3 == 0, "due": None, "label": None, "priority": 0}
                  for i in range(todos)],
        "kanban": {"columns": [{"title": "Todo", "cards": []}], "next_id": 1},
        "events": [{"date": f"2026-{1 + i % 12:02d}-{1 + i % 28:02d}", "time": None, "title": f"event {i}",
                    "label": None} for i in range(events)],
    }
    with open(os.path.join(data_dir, "workspace.json"), "w") as f:
        json.dump(store, f)


def idle_view_cpu(args, binary, x, setup):
    """CPU share (% of a core) of the program over `args.seconds` after `args.settle` of rest."""
    home = tempfile.mkdtemp(prefix="bw-idle-view-")
    project = os.path.join(home, "proj")
    make_project(project, files=10)
    os.makedirs(os.path.join(project, ".brackwin"), exist_ok=True)
    with open(os.path.join(project, ".brackwin", "dashboard.md"), "w") as f:
        f.write("# Dashboard\n")
    settings = {"onboarding_shown": True, "pane_nav_hint_shown": True, "pane_roots": [project]}
    env = home_env(home, x.display)
    keys = setup(home, env, settings)
    os.makedirs(os.path.join(home, ".config", "brackwin"), exist_ok=True)
    with open(os.path.join(home, ".config", "brackwin", "settings.json"), "w") as f:
        json.dump(settings, f)
    proc, started = launch(binary, env, project)
    first_frame_ms(proc, started)
    drain = subprocess.Popen(["cat"], stdin=proc.stderr, stdout=subprocess.DEVNULL)
    xenv = dict(os.environ, DISPLAY=x.display)
    for key in keys:
        subprocess.run(["xdotool"] + key, env=xenv)
        time.sleep(1)
    time.sleep(args.settle)
    cpu0, ui0, t0 = proc_cpu_ticks(proc.pid), ui_thread_wakeups(proc.pid), time.time()
    time.sleep(args.seconds)
    cpu1, ui1, t1 = proc_cpu_ticks(proc.pid), ui_thread_wakeups(proc.pid), time.time()
    stop(proc)
    drain.wait()
    shutil.rmtree(home, ignore_errors=True)
    return 100.0 * (cpu1 - cpu0) / CLK_TCK / (t1 - t0), (ui1 - ui0) / (t1 - t0)


def run_idle_views(args):
    binary = os.path.abspath(args.binary or os.path.join(args.build, "brackwin", "brackwin"))

    def workbench(keys):
        return lambda home, env, settings: keys

    def workspace(tab, events=0, todos=0):
        def setup(home, env, settings):
            settings.update({"active_shell": "workspace", "workspace_tab": tab})
            if events or todos:
                big_workspace(env["BRACKWIN_DATA_DIR"], events, todos)
            return []
        return setup

    views = [
        ("a file open", workbench([["key", "ctrl+p"], ["type", "m1.rs"], ["key", "Return"]])),
        ("terminal panel, idle shell", workbench([["key", "ctrl+grave"]])),
        ("Kanban", workspace("kanban")),
        ("Calendar", workspace("calendar")),
        ("Calendar, 2,000 events and 5,000 to-dos", workspace("calendar", 2000, 5000)),
        ("Dashboard", workspace("dashboard")),
        ("two windows", workbench([["key", "ctrl+shift+n"]])),
    ]
    with Xvfb() as x:
        print(f"{'view':42s} {'CPU % of a core':>16s} {'UI wake-ups/s':>14s}   (load {os.getloadavg()[0]:.2f})")
        for name, setup in views:
            cpu, wakeups = idle_view_cpu(args, binary, x, setup)
            print(f"{name:42s} {cpu:16.3f} {wakeups:14.2f}")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("what", choices=["startup", "idle", "idle-views"])
    p.add_argument("--build", default="build")
    p.add_argument("--binary", help="the program (default: BUILD/brackwin/brackwin)")
    p.add_argument("--runs", type=int, default=10)
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--settle", type=float, default=15)
    p.add_argument("--shell-delay", type=float, default=0,
                   help="seconds the probe homes' login and interactive shells take to start")
    args = p.parse_args()
    args.build = os.path.abspath(args.build)
    {"startup": run_startup, "idle": run_idle, "idle-views": run_idle_views}[args.what](args)


if __name__ == "__main__":
    main()
