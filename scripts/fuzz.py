#!/usr/bin/env python3
"""Runs the fuzzing harnesses of fuzz/ (see `scripts/dev fuzz --help`).

Each harness fuzzes into a scratch corpus inside the fuzzing build tree, starting from
its committed seeds and regressions (text files; binary ones as hex text) and its corpus
pack, fuzz/corpus/NAME.pack (one input per line as hex), unpacked into that tree.
Only --merge writes to fuzz/: it keeps, within a byte budget per harness, the fewest
inputs that reach every edge the seeds, regressions, old pack and new finds reach.

A finding exits non-zero and prints the input as hex with the command that reproduces
it, so a CI log alone is enough to act on it. Findings are crashes, sanitizer reports,
leaks, out-of-memory and inputs over the harness's time limit. A slow unit is only
reported: how long an input takes depends on what else the machine is doing.
"""
import argparse
import concurrent.futures
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent.parent
FUZZ = HERE / "fuzz"
# Bytes of inputs per harness in its pack. Kept small on purpose: the pack rides in every
# clone, and the inputs that reach the harness's edges fit well within it (the merge
# prefers small inputs, so only near-duplicates of a large one are dropped).
CORPUS_BUDGET = 256 << 10
PRINT_LOCK = threading.Lock()


def say(text):
    with PRINT_LOCK:
        print(text, flush=True)


def read_table():
    rows = []
    for line in (FUZZ / "harnesses.txt").read_text().splitlines():
        if not line or not line[0].isalpha():
            continue
        name, max_len, timeout, deps = line.split()
        rows.append({"name": name, "max_len": int(max_len), "timeout": int(timeout), "deps": deps})
    return rows


def decode_input(path):
    data = path.read_bytes()
    if path.suffix != ".hex":
        return data
    text = re.sub(rb"#[^\n]*", b"", data)
    return bytes.fromhex(text.decode("ascii"))


def encode_input(data):
    """The committed form of an input: itself when it is plain UTF-8 text, else hex."""
    try:
        text = data.decode("utf-8")
        if all(c in "\n\t" or c >= " " for c in text) and "\x7f" not in text:
            return data, ""
    except UnicodeDecodeError:
        pass
    lines = [data[i:i + 32].hex(" ") for i in range(0, len(data), 32)]
    return ("\n".join(lines) + "\n").encode(), ".hex"


def pack_path(name):
    return FUZZ / "corpus" / f"{name}.pack"


def read_pack(path):
    """The inputs of a corpus pack: one per line as hex; '#' lines are comments."""
    inputs = []
    for line in path.read_text(encoding="ascii").splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            inputs.append(bytes.fromhex(line))
    return inputs


def write_pack(path, name, inputs):
    lines = [f"# fuzz corpus of {name}: one input per line as hex (scripts/fuzz.py --merge)"]
    lines += [data.hex() for data in inputs]
    path.write_text("\n".join(lines) + "\n", encoding="ascii")


def committed_inputs(name, kinds=("seeds", "regressions", "corpus")):
    """(file name, bytes) of each committed input of the kinds asked for."""
    found = []
    for kind in kinds:
        if kind == "corpus":
            pack = pack_path(name)
            if pack.is_file():
                found += [(f"corpus-{hashlib.sha1(d).hexdigest()[:16]}", d) for d in read_pack(pack)]
            continue
        d = FUZZ / kind / name
        if d.is_dir():
            found += [(f"{kind}-{p.name}", decode_input(p)) for p in sorted(d.iterdir()) if p.is_file()]
    return found


def stage_inputs(name, dest, kinds=("seeds", "regressions", "corpus")):
    if dest.exists():
        shutil.rmtree(dest)
    dest.mkdir(parents=True)
    for file_name, data in committed_inputs(name, kinds):
        (dest / file_name).write_bytes(data)


def hexdump(data, limit=4096):
    shown = data[:limit]
    out = [shown[i:i + 32].hex(" ") for i in range(0, len(shown), 32)]
    if len(data) > limit:
        out.append(f"... ({len(data)} bytes in all)")
    return "\n".join(out)


def last_coverage(log):
    cov = ft = "?"
    for m in re.finditer(r"cov: (\d+) ft: (\d+)", log):
        cov, ft = m.group(1), m.group(2)
    return cov, ft


def stat(log, key):
    m = re.search(r"stat::" + key + r":\s+(\d+)", log)
    return m.group(1) if m else "?"


# Harnesses that shape text reach pango's font-loading thread; glib's slice allocator keeps
# a per-thread cache of freed chunks there, which LeakSanitizer would report once that
# thread has ended. Plain malloc for slices leaves no such cache, so these harnesses keep
# ASan's fast unwinder (the slow one, which named glib's frames for a suppression instead,
# made every allocation about seven times dearer).
PANGO_HARNESSES = {"page_html", "page_svg"}


def fuzz_env(name=None):
    env = dict(os.environ)
    if name in PANGO_HARNESSES:
        env.setdefault("G_SLICE", "always-malloc")
    # Stack traces with names and lines: the symbolizer of the same LLVM release.
    symbolizer = shutil.which("llvm-symbolizer-16")
    if symbolizer and "ASAN_SYMBOLIZER_PATH" not in env:
        env["ASAN_SYMBOLIZER_PATH"] = symbolizer
    # Third-party leaks only; see the file for each reason.
    env.setdefault("LSAN_OPTIONS", f"suppressions={FUZZ / 'lsan.supp'}:print_suppressions=0")
    return env


def limit_args(row):
    """The bounds every run of a harness keeps: memory, time per input, input length."""
    return ["-rss_limit_mb=2048", "-malloc_limit_mb=512", f"-timeout={row['timeout']}",
            f"-max_len={row['max_len']}"]


def paths_of(row, build):
    name = row["name"]
    return name, build / "fuzz" / f"fuzz_{name}", build / "fuzz-work" / name


# libFuzzer's artifact prefixes: every kind is a finding but a slow unit, which only
# says that one input once took longer than libFuzzer's reporting threshold (often just a
# loaded machine); an input over the harness's own limit is a "timeout-" finding.
REPORT_ONLY_PREFIXES = ("slow-unit-",)


def verdict(returncode, artifacts):
    """(findings, reports): the artifacts that fail the run and those only reported.
    A non-zero exit without an artifact (a sanitizer report outside an input, say) is a
    finding of its own, named by the caller."""
    reports = [a for a in artifacts if a.name.startswith(REPORT_ONLY_PREFIXES)]
    findings = [a for a in artifacts if a not in reports]
    return findings, reports


def run_one(row, args, build, seed):
    name, binary, work = paths_of(row, build)
    inputs = work / "inputs"
    scratch = work / "corpus"
    artifacts = work / "artifacts"
    stage_inputs(name, inputs)
    scratch.mkdir(parents=True, exist_ok=True)
    if artifacts.exists():
        shutil.rmtree(artifacts)
    artifacts.mkdir(parents=True)
    cmd = [str(binary), f"-max_total_time={args.time}", f"-seed={seed}", *limit_args(row),
           "-print_final_stats=1", f"-artifact_prefix={artifacts}/"]
    dict_file = FUZZ / "dict" / f"{name}.dict"
    if dict_file.exists():
        cmd.append(f"-dict={dict_file}")
    cmd += [str(scratch), str(inputs)]
    started = time.monotonic()
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=work, env=fuzz_env(name))
    log = proc.stdout.decode("utf-8", "replace")
    (work / "log.txt").write_text(log)
    wall = time.monotonic() - started
    cov, ft = last_coverage(log)
    execs = stat(log, "average_exec_per_sec")
    runs = stat(log, "number_of_executed_units")
    found, reports = verdict(proc.returncode, sorted(artifacts.iterdir()))
    notes = "".join(f"\n  note: slow unit kept at {a} (reported, not a finding)" for a in reports)
    if proc.returncode == 0 and not found:
        say(f"fuzz {name}: ok  runs {runs}  exec/s {execs}  cov {cov}  ft {ft}  "
            f"seed {seed}  {wall:.0f} s" + notes)
        return True
    lines = [f"fuzz {name}: FINDING (exit {proc.returncode}, seed {seed})" + notes,
             "---- last lines of the log ----", *log.splitlines()[-60:]]
    for art in found:
        data = art.read_bytes()
        lines += [f"---- input {art.name} ({len(data)} bytes), as hex ----", hexdump(data),
                  "---- reproduce ----",
                  f"{binary} {art}",
                  f"(keep it as fuzz/regressions/{name}/<fault>.hex once fixed)"]
    say("\n".join(lines))
    return False


def merge_one(row, build):
    name, binary, work = paths_of(row, build)
    scratch = work / "corpus"
    base = work / "merge-base"
    stage_inputs(name, base, kinds=("seeds", "regressions"))
    old = work / "merge-old"
    stage_inputs(name, old, kinds=("corpus",))
    # Inputs that add nothing over the seeds and regressions are left out.
    seeded = work / "merge-seeded"
    if seeded.exists():
        shutil.rmtree(seeded)
    shutil.copytree(base, seeded)
    before = {p.name for p in seeded.iterdir()}
    # Edges only (no hit-count buckets), and the smallest set of inputs that covers them
    # all: what replay needs to pass through every edge the fuzzing reached.
    cmd = [str(binary), "-set_cover_merge=1", "-use_counters=0", *limit_args(row), str(seeded), str(old)]
    if scratch.is_dir():
        cmd.append(str(scratch))
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=work, env=fuzz_env(name))
    if proc.returncode != 0:
        say(f"fuzz {name}: merge failed\n" + proc.stdout.decode("utf-8", "replace")[-4000:])
        return False
    kept, total, left = [], 0, 0
    for p in sorted(seeded.iterdir(), key=lambda p: (p.stat().st_size, p.name)):
        if p.name in before:
            continue
        data = p.read_bytes()
        if total + len(data) > CORPUS_BUDGET:
            left += 1
            continue
        kept.append(data)
        total += len(data)
    pack = pack_path(name)
    if kept:
        write_pack(pack, name, kept)
    elif pack.exists():
        pack.unlink()
    over = f", {left} left out over the budget" if left else ""
    say(f"fuzz {name}: merged {len(kept)} inputs ({total} bytes{over}) into {pack.relative_to(HERE)}")
    return True


def build_tree(build, targets, jobs):
    if not (build / "build.ninja").exists():
        subprocess.run(["cmake", "--preset", "fuzz"], cwd=HERE, check=True)
    parallel = [] if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") else ["-j", str(jobs)]
    subprocess.run(["cmake", "--build", str(build), *parallel, "--target", *targets], check=True)


def main():
    ap = argparse.ArgumentParser(prog="scripts/dev fuzz", description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("names", nargs="*", metavar="NAME", help="harnesses to run (default: all)")
    ap.add_argument("--time", type=int, default=60, help="seconds per harness (default 60)")
    ap.add_argument("--jobs", type=int, default=1, help="harnesses run at the same time (default 1)")
    ap.add_argument("--merge", action="store_true",
                    help="after fuzzing, minimise the scratch corpus into fuzz/corpus/NAME/")
    ap.add_argument("--list", action="store_true", help="name the harnesses and stop")
    ap.add_argument("--seed", type=int, help="libFuzzer's -seed (default: random, printed)")
    ap.add_argument("--build", default=str(HERE / "build-fuzz"), help="the fuzzing build tree")
    ap.add_argument("--smoke", action="store_true",
                    help="the CI smoke: every harness, 20 s each, two at a time, -seed=1")
    args = ap.parse_args()
    if args.smoke:
        args.time, args.jobs = 20, 2
        if args.seed is None:
            args.seed = 1

    table = read_table()
    if args.list:
        for row in table:
            written = (FUZZ / f"{row['name']}.cpp").exists()
            print(f"{row['name']:<16} max_len {row['max_len']:<6} timeout {row['timeout']} s"
                  + ("" if written else "  (not written yet)"))
        return 0
    by_name = {r["name"]: r for r in table}
    unknown = [n for n in args.names if n not in by_name]
    if unknown:
        print(f"fuzz: unknown harness {' '.join(unknown)} (see --list)", file=sys.stderr)
        return 2
    rows = [by_name[n] for n in args.names] if args.names else table
    rows = [r for r in rows if (FUZZ / f"{r['name']}.cpp").exists()]
    build = Path(args.build)
    build_tree(build, [f"fuzz_{r['name']}" for r in rows], len(os.sched_getaffinity(0)) or 2)

    seed = args.seed if args.seed is not None else random.randrange(1, 1 << 31)
    say(f"fuzz: {len(rows)} harnesses, {args.time} s each, {args.jobs} at a time, -seed={seed}")
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = list(pool.map(lambda r: run_one(r, args, build, seed), rows))
    ok = all(results)
    if ok and args.merge:
        ok = all(merge_one(r, build) for r in rows)
    if not ok:
        say("fuzz: FAILED: " + " ".join(r["name"] for r, good in zip(rows, results) if not good))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
