#!/usr/bin/python3
"""Growth and resize measurements for RESULTS.md (run by run-peers.sh under an Xvfb).

- dump: `talvira -dump plain` of concatenations of the corpus pages (in pages.tsv
  order, img marks removed), 10 KB to 10 MB; page cost = min CPU over the runs minus
  that of the empty page.
- layout: bench_text's BM_Growth_ParseAndLayout (parse + layout at 600 pixels), the
  fastest of 5 repetitions.
- resize: the browser shows the large page; the toplevel window is resized back and
  forth with xdotool, and the CPU of the browser plus the X server from the request
  until both are idle is taken for each resize.
The log-log slope is the least-squares slope of log(time) against log(bytes).
"""
import argparse
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import time

SIZES = [10_000, 30_000, 100_000, 300_000, 1_000_000, 3_000_000, 10_000_000]


def slope(points):
    xs = [math.log(b) for b, t in points if t > 0]
    ys = [math.log(t) for b, t in points if t > 0]
    n = len(xs)
    if n < 2:
        return None
    mx, my = sum(xs) / n, sum(ys) / n
    sxx = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx if sxx else None


def pages(rig):
    out = []
    with open(os.path.join(rig, "corpus", "pages.tsv")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            role, rel = line.split("\t")[:2]
            if role != "empty":
                out.append(without_images(open(os.path.join(rig, "corpus", "pages", rel), "rb").read()))
    return out


def without_images(page):
    """The page without its img marks: a picture costs the same on any page, and the
    concatenations live where the pictures' relative paths do not lead."""
    return re.sub(rb"<[iI][mM][gG][^>]*>", b"", page)


def grown(parts, size):
    s = bytearray()
    i = 0
    while len(s) < size:
        s += parts[i % len(parts)]
        i += 1
    cut = s.rfind(b"<", 0, size)
    return bytes(s[:cut if cut > 0 else size])


def cpu_of(runstat, argv, env):
    with tempfile.NamedTemporaryFile() as st:
        subprocess.run([runstat, st.name] + argv, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        u, s, rss, wall, code = open(st.name).read().split()
        return float(u) + float(s), int(rss)


def schedstat_ns(pid):
    total = 0
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                total += int(open(f"/proc/{pid}/task/{tid}/schedstat").read().split()[0])
            except OSError:
                pass
    except OSError:
        pass
    return total


def wait_idle(pids, quiet=1.0, timeout=60):
    last, since, t0 = None, time.monotonic(), time.monotonic()
    while time.monotonic() - t0 < timeout:
        now = sum(schedstat_ns(p) for p in pids)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return now
        time.sleep(0.05)
    return last


def resize(program, large, env, runs, xpid):
    proc = subprocess.Popen([program, "-geometry", "1024x768", "file://" + large], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        pids = [proc.pid] + ([xpid] if xpid else [])
        wait_idle(pids, quiet=1.5)
        win = None
        for _ in range(50):
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Talvira"],
                               env=env, capture_output=True, text=True)
            if r.stdout.split():
                win = r.stdout.split()[0]
                break
            time.sleep(0.1)
        if win is None:
            return None
        costs = []
        for i in range(runs):
            size = ["800", "600"] if i % 2 == 0 else ["1024", "768"]
            before = sum(schedstat_ns(p) for p in pids)
            subprocess.run(["xdotool", "windowsize", win] + size, env=env, check=False)
            after = wait_idle(pids, quiet=0.5)
            # xdotool's own requests are served by the X server too; they are tiny.
            costs.append((after - before) / 1e9)
        return costs
    finally:
        proc.kill()   # our own child, by PID
        proc.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--layout-bench", required=True)
    ap.add_argument("--rig", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--xvfb-pid", type=int, help="the X server's PID, to count its CPU")
    args = ap.parse_args()
    display = os.environ["DISPLAY"]
    runstat = os.path.join(args.rig, "peers", "runstat")
    work = tempfile.mkdtemp(prefix="talvira-growth.")
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": work, "LANG": "C.UTF-8",
           "DISPLAY": display}
    parts = pages(args.rig)
    empty = os.path.join(args.rig, "corpus", "pages", "empty", "empty.html")
    res = {"sizes": [], "dump": [], "layout": [], "resize": None}

    base = min(cpu_of(runstat, [args.program, "-dump", "plain", empty], env)[0]
               for _ in range(args.runs))
    for size in SIZES:
        path = os.path.join(work, f"grown-{size}.html")
        data = grown(parts, size)
        open(path, "wb").write(data)
        best = min(cpu_of(runstat, [args.program, "-dump", "plain", path], env)[0]
                   for _ in range(args.runs))
        res["sizes"].append(len(data))
        res["dump"].append([len(data), best, best - base])
        os.unlink(path)
    res["dump_empty_s"] = base
    res["dump_slope"] = slope([(b, c) for b, _, c in res["dump"]])
    res["dump_slope_100k"] = slope([(b, c) for b, _, c in res["dump"] if b >= 90_000])

    # The fastest of 5 repetitions: on a shared machine load only ever adds time.
    r = subprocess.run([args.layout_bench, "--benchmark_filter=Growth",
                        "--benchmark_format=json", "--benchmark_repetitions=5"],
                       env=dict(os.environ), capture_output=True, text=True)
    best = {}
    try:
        for b in json.loads(r.stdout)["benchmarks"]:
            if b.get("run_type") == "iteration" and "/" in b["name"]:
                n = int(b["name"].split("/")[1].split("_")[0])
                t = b["cpu_time"] / 1e3   # ms -> s
                best[n] = min(best.get(n, t), t)
    except (ValueError, KeyError):
        pass
    res["layout"] = [[n, best[n]] for n in sorted(best)]
    res["layout_slope"] = slope(res["layout"])
    res["layout_slope_100k"] = slope([p for p in res["layout"] if p[0] >= 90_000])

    large = os.path.join(args.rig, "corpus", "pages", "large", "requirements.html")
    res["resize"] = resize(args.program, large, env, 8, args.xvfb_pid)
    json.dump(res, open(args.out, "w"), indent=1)
    print(json.dumps({k: res[k] for k in ("dump_slope", "dump_slope_100k", "layout_slope")}))


if __name__ == "__main__":
    sys.exit(main())
