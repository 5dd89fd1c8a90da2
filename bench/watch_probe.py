#!/usr/bin/env python3
"""Drives one `theme dev` over a pushed theme folder and measures its watch loop.

  save -> answer   the time from the end of a save (the file closed) to theme dev printing the
                   store's answer for that file; the request left before the answer came
  idle CPU         user + system CPU of the process over a quiet stretch, per minute
  burst            50 new files written one after another: the time from the last one closed to
                   the last of them answered, and the number of stamps (passes) they came under

Prints one JSON object on stdout. Usage:
  watch_probe.py TOOL DIR THEME_ID [--interval MS] [--saves N] [--idle SECS] [--preload LIB]
                 [--runner PROGRAM]   (wine64, for the Windows program)
"""
import argparse, json, os, queue, random, statistics, subprocess, sys, threading, time

UPLOADED = "\u2713 "
DELETED = "\u2717 "


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("dir")
    ap.add_argument("theme")
    ap.add_argument("--interval", type=int, default=0)
    ap.add_argument("--saves", type=int, default=20)
    ap.add_argument("--idle", type=float, default=60)
    ap.add_argument("--preload", default="")
    ap.add_argument("--runner", default="")
    a = ap.parse_args()

    env = dict(os.environ)
    if a.preload:
        env["LD_PRELOAD"] = a.preload
    cmd = ([a.runner] if a.runner else []) + [a.tool, "theme", "dev", "--path", a.dir, "--theme", a.theme]
    if a.interval:
        cmd += ["--interval", f"{a.interval}ms"]
    dev = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    lines = queue.Queue()
    notes = []

    def read(stream, into):
        for raw in stream:
            into((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))

    threading.Thread(target=read, args=(dev.stdout, lines.put), daemon=True).start()
    threading.Thread(target=read, args=(dev.stderr, notes.append), daemon=True).start()

    def next_line(deadline):
        try:
            return lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            return None

    def wait_for(pred, secs=30):
        deadline = time.monotonic() + secs
        while True:
            got = next_line(deadline)
            if got is None:
                raise SystemExit(f"theme dev said nothing in time; stderr: {notes}")
            if pred(got[1]):
                return got

    try:
        wait_for(lambda l: l.startswith("Press Ctrl+C"), 120)
        time.sleep(1.5)  # past the first passes of the watcher

        # Saves a second or two apart, over the theme's section files.
        targets = sorted(p for p in os.listdir(os.path.join(a.dir, "sections")) if p.endswith(".twig"))
        rng = random.Random(7)
        delays = []
        for i in range(a.saves):
            rel = "sections/" + targets[i % len(targets)]
            with open(os.path.join(a.dir, rel), "a") as f:
                f.write(f"\n{{# save {i} #}}\n")
            saved = time.monotonic()
            at, _ = wait_for(lambda l: l.endswith(UPLOADED + rel))
            delays.append((at - saved) * 1000)
            time.sleep(rng.uniform(1.0, 2.0))

        # Quiet: the CPU the process spends doing nothing.
        time.sleep(2)
        def cpu():
            with open(f"/proc/{dev.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        c0, t0 = cpu(), time.monotonic()
        time.sleep(a.idle)
        idle = (cpu() - c0) / (time.monotonic() - t0) * 60

        # A burst: 50 new files, as a generator or a checkout writes them.
        names = [f"snippets/burst-{i:02d}.twig" for i in range(50)]
        for n in names:
            with open(os.path.join(a.dir, n), "w") as f:
                f.write(f"burst {n}\n")
        written = time.monotonic()
        seen, stamps, last, twice = set(), set(), written, 0
        while len(seen) < len(names):
            at, l = wait_for(lambda l: UPLOADED + "snippets/burst-" in l)
            path = l.split(UPLOADED, 1)[1]
            twice += path in seen
            seen.add(path)
            stamps.add(l[:8])
            last = at
        burst_ms = (last - written) * 1000
        for n in names:
            os.remove(os.path.join(a.dir, n))
        gone = set()
        while len(gone) < len(names):
            _, l = wait_for(lambda l: DELETED + "snippets/burst-" in l)
            gone.add(l.split(DELETED, 1)[1])
    finally:
        dev.terminate()
        try:
            dev.wait(5)
        except subprocess.TimeoutExpired:
            dev.kill()

    delays.sort()
    p95 = delays[min(len(delays) - 1, int(round(0.95 * (len(delays) - 1))))]
    print(json.dumps({
        "median_ms": statistics.median(delays), "p95_ms": p95, "max_ms": delays[-1],
        "idle_cpu_s_per_min": idle, "burst_ms": burst_ms, "burst_stamps": len(stamps), "burst_twice": twice,
        "notes": [n for _, n in notes],
    }))


if __name__ == "__main__":
    main()
