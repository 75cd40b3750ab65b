#!/usr/bin/env python3
"""Start-up and idle figures of the built program under Xvfb, for a developer's note.

  startup_probe.py startup [--runs 10]   exec -> first painted frame, three kinds of start,
                                          with a GTK dialog's exec -> window map beside them
  startup_probe.py viewable [--runs 5]  exec -> the window viewable (mapped) and its first content drawn,
                                          as an X client outside the program sees them
                                          (viewable_probe), beside the log's first-frame line
                                          and a GTK dialog timed the same way
  startup_probe.py idle [--seconds 60]   CPU, wake-ups and RSS of an idle quad window with
                                          1,000 messages a pane and the composer focused
  startup_probe.py idle-views [--seconds 60]
                                          the table of CPU at rest per view: a file open, the
                                          terminal panel with an idle shell, To-Do, Kanban,
                                          Calendar and Dashboard with a large planner store (2,000
                                          events, 5,000 to-dos, 2,100 cards), four CLI panes,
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
    def __init__(self, reuse=False):
        # reuse: the display the probe runs on (xvfb-run -a startup_probe.py ...), if any.
        self.reuse = reuse and bool(os.environ.get("DISPLAY"))

    def __enter__(self):
        if self.reuse:
            self.display = os.environ["DISPLAY"]
            return self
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
        if self.reuse:
            return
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


def viewable_probe_run(probe, command, env, cwd):
    """exec -> mapped and -> first drawn (ms) as viewable_probe sees them, the log's first
    frame (ms after the same exec) when the program writes one, and the program's pid."""
    proc = subprocess.Popen([probe, "--timeout-ms", "30000", "--"] + command, env=env, cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            errors="replace")
    line = proc.stdout.readline()
    proc.wait()
    fields = dict(f.split("=", 1) for f in line.split())
    if "pid" not in fields:
        sys.exit(f"viewable_probe said nothing: {proc.stderr.read()}")
    pid = int(fields["pid"])
    exec_utc = int(fields["exec_utc_ms"]) / 1000.0
    logged = None
    if command[0] != "zenity":
        logged = first_frame_ms(proc, exec_utc, timeout=10)
    try:
        os.killpg(pid, signal.SIGTERM)
        for _ in range(100):
            os.killpg(pid, 0)
            time.sleep(0.05)
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.stderr.close()

    def ms(name):
        v = float(fields[name])
        return v if v >= 0 else None
    return ms("map_ms"), ms("content_ms"), logged, ms("main_run_ms"), ms("main_wait_ms")


def run_viewable(args):
    """--binary A,B,... times each program in turn, run after run, so that they share the
    machine's load; the GTK dialog runs once a round."""
    binaries = [os.path.abspath(b) for b in (args.binary or os.path.join(args.build, "brackwin", "brackwin")).split(",")]
    probe = os.path.join(args.build, "tools", "startup_probe", "viewable_probe")
    if not os.path.exists(probe):
        sys.exit(f"{probe} is missing: build the viewable_probe target")
    kinds = ("mapped", "first content drawn", "log's first frame", "UI thread on a CPU", "UI thread waiting for a CPU")
    results = {}
    for b in binaries:
        for k in kinds:
            results[(b, k)] = []
    gtk = {"GTK dialog mapped": [], "GTK dialog first content drawn": []}
    load0 = os.getloadavg()[0]
    with Xvfb(reuse=True) as x:
        for run in range(args.runs):
            for b in binaries:
                home = tempfile.mkdtemp(prefix="bw-view-")
                cwd = os.path.join(home, "proj")
                make_project(cwd)
                figures = viewable_probe_run(probe, [b], home_env(home, x.display), cwd)
                for k, v in zip(kinds, figures):
                    results[(b, k)].append(v)
                shutil.rmtree(home, ignore_errors=True)
                time.sleep(0.5)
            env = dict(os.environ, DISPLAY=x.display)
            mapped, drawn, _, _, _ = viewable_probe_run(probe, ["zenity", "--info", "--title", "probe", "--text", "probe"],
                                                        env, os.getcwd())
            gtk["GTK dialog mapped"].append(mapped)
            gtk["GTK dialog first content drawn"].append(drawn)
            time.sleep(0.5)
    print(f"{args.runs} runs of a project start (fresh home), load {load0:.2f} -> {os.getloadavg()[0]:.2f}")
    for b in binaries:
        print(b)
        for k in kinds:
            values = results[(b, k)]
            print("  " + summary(k, values) + "   " + " ".join("-" if v is None else f"{v:.0f}" for v in values))
    for name, values in gtk.items():
        print("  " + summary(name, values) + "   " + " ".join("-" if v is None else f"{v:.0f}" for v in values))
    print("(the UI thread's times run from exec to the first content drawn; on a shared machine the first content\n"
          " less the time waiting for a CPU is about what a quiet machine shows)")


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


def ui_thread_run_ns(pid):
    """The UI thread's time on a CPU in nanoseconds (the kernel's schedstat)."""
    try:
        with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
            return int(f.read().split()[0])
    except (FileNotFoundError, ValueError, IndexError):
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

def big_workspace(data_dir, events, todos, cards=0):
    """A planner store of `events` events, `todos` to-dos and `cards` Kanban cards."""
    os.makedirs(data_dir, exist_ok=True)
    columns = [{"title": title, "cards": []} for title in ("Todo", "Doing", "Done")]
    for i in range(cards):
        columns[i % 3]["cards"].append({"id": i + 1, "title": f"card {i}", "label": None})
    store = {
        "todos": [{"text": f"to-do {i}", "done": i % 3 == 0, "due": None, "label": None, "priority": 0}
                  for i in range(todos)],
        "kanban": {"columns": columns, "next_id": cards + 1},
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
    threads0, run0 = thread_cpu_ticks(proc.pid), ui_thread_run_ns(proc.pid)
    time.sleep(args.seconds)
    cpu1, ui1, t1 = proc_cpu_ticks(proc.pid), ui_thread_wakeups(proc.pid), time.time()
    threads1, run1 = thread_cpu_ticks(proc.pid), ui_thread_run_ns(proc.pid)
    stop(proc)
    drain.wait()
    shutil.rmtree(home, ignore_errors=True)
    busy = sorted(((threads1.get(n, 0) - threads0.get(n, 0), n) for n in threads1), reverse=True)
    by_thread = ", ".join(f"{n} {t}" for t, n in busy[:4] if t)
    ui_share = 100.0 * (run1 - run0) / 1e9 / (t1 - t0)
    return 100.0 * (cpu1 - cpu0) / CLK_TCK / (t1 - t0), (ui1 - ui0) / (t1 - t0), f"UI thread {ui_share:.4f} %; {by_thread}"


def run_idle_views(args):
    binary = os.path.abspath(args.binary or os.path.join(args.build, "brackwin", "brackwin"))

    def workbench(keys):
        return lambda home, env, settings: keys

    def workspace(tab, big=False):
        def setup(home, env, settings):
            settings.update({"active_shell": "workspace", "workspace_tab": tab})
            if big:
                big_workspace(env["BRACKWIN_DATA_DIR"], 2000, 5000, 2100)
            return []
        return setup

    def four_cli_panes(home, env, settings):
        """The quad layout of four Claude panes (the stand-in agent), each resuming a
        transcript of 200 messages; the planner store is the large one."""
        bin_dir, _ = restored_home(args.build, home, 200)
        with open(os.path.join(home, ".config", "brackwin", "settings.json")) as f:
            settings.clear()
            settings.update(json.load(f))
        env["PATH"] = bin_dir + ":" + env.get("PATH", "/usr/bin:/bin")
        big_workspace(env["BRACKWIN_DATA_DIR"], 2000, 5000, 2100)
        return []

    views = [
        ("a file open", workbench([["key", "ctrl+p"], ["type", "m1.rs"], ["key", "Return"]])),
        ("terminal panel, idle shell", workbench([["key", "ctrl+grave"]])),
        ("To-Do, large store", workspace("todo", True)),
        ("Kanban, large store", workspace("kanban", True)),
        ("Calendar, large store", workspace("calendar", True)),
        ("Dashboard, large store", workspace("dashboard", True)),
        ("four CLI panes, large store", four_cli_panes),
        ("two windows", workbench([["key", "ctrl+shift+n"]])),
    ]
    if args.only:
        views = [v for v in views if any(o.lower() in v[0].lower() for o in args.only.split(","))]
    with Xvfb(reuse=True) as x:
        print(f"{binary}, {args.seconds:.0f} s at rest after {args.settle:.0f} s")
        print(f"{'view':42s} {'CPU % of a core':>16s} {'UI wake-ups/s':>14s}   (load {os.getloadavg()[0]:.2f})"
              f"   ticks of 1/{CLK_TCK} s by thread")
        for name, setup in views:
            cpu, wakeups, by_thread = idle_view_cpu(args, binary, x, setup)
            print(f"{name:42s} {cpu:16.3f} {wakeups:14.2f}   {by_thread}", flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("what", choices=["startup", "viewable", "idle", "idle-views"])
    p.add_argument("--build", default="build")
    p.add_argument("--binary", help="the program (default: BUILD/brackwin/brackwin); viewable takes several, A,B,...")
    p.add_argument("--runs", type=int, default=10)
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--settle", type=float, default=15)
    p.add_argument("--only", help="idle-views: the views whose names contain one of these (A,B,...)")
    p.add_argument("--shell-delay", type=float, default=0,
                   help="seconds the probe homes' login and interactive shells take to start")
    args = p.parse_args()
    args.build = os.path.abspath(args.build)
    {"startup": run_startup, "viewable": run_viewable, "idle": run_idle, "idle-views": run_idle_views}[args.what](args)


if __name__ == "__main__":
    main()
