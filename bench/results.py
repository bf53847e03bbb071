#!/usr/bin/python3
"""Writes RESULTS.md (to stdout) from one run of the peer rig with our subjects added:
the speed goals as ratios between columns of that run, page by page."""
import collections
import json
import os
import statistics
import sys

RIG = sys.argv[1]
R = os.path.join(RIG, "results")
US, DILLO, LYNX = "talvira", "dillo", "lynx"


def tsv(name):
    p = os.path.join(R, name)
    if not os.path.exists(p):
        return []
    with open(p) as f:
        head = f.readline().rstrip("\n").split("\t")
        return [dict(zip(head, l.rstrip("\n").split("\t"))) for l in f if l.strip()]


def roles():
    out = []
    for line in open(os.path.join(RIG, "corpus", "pages.tsv")):
        if not line.startswith("#"):
            out.append(line.split("\t")[0])
    return out


def medians(rows, ok, value):
    g = collections.defaultdict(list)
    for r in rows:
        if ok(r):
            v = value(r)
            if v is not None:
                g[(r["subject"], r["page"])].append(v)
    return {k: statistics.median(v) for k, v in g.items()}


NOISE = 0.010   # page costs below this are at the machine's noise level


def verdict(x, limit, low_is_good=True):
    if x is None:
        return "–"
    good = x <= limit if low_is_good else x >= limit
    return "met" if good else "**missed**"


def f2(x):
    return "–" if x is None else f"{x:.2f}"


def ms(x):
    return "–" if x is None else f"{x * 1000:.1f}"


def main():
    out = ["# Speed next to the peers", ""]
    mt = os.path.join(R, "machine.txt")
    if os.path.exists(mt):
        out += ["One run of `bench/run-peers.sh`; every ratio compares columns of this run.", "",
                "```", open(mt).read().rstrip(), "```", ""]
    pages = [p for p in roles() if p != "empty"]
    summary = []

    gui = tsv("gui.tsv")
    ok_gui = lambda r: r["status"] == "idle"  # noqa: E731
    g_all = medians(gui, ok_gui, lambda r: float(r["cpu_s"]) + float(r["cpu_x_s"]))
    g_own = medians(gui, ok_gui, lambda r: float(r["cpu_s"]))
    g_hwm = medians(gui, ok_gui, lambda r: float(r["hwm_main_kb"]) / 1024)
    if (US, "empty") in g_all and (DILLO, "empty") in g_all:
        out += ["## GUI: page cost with the X server's CPU (goal ≤ 0.25× dillo) and start-up (goal ≤ 1.0×)", "",
                "Page cost = median (browser + helpers + Xvfb CPU) on the page − the same on empty.html; "
                "where both costs are under 10 ms the ratio is at noise level and counts for no goal.", "",
                "| page | talvira ms | dillo ms | ratio | goal | talvira (no Xvfb) ms | dillo (no Xvfb) ms |",
                "|---|---|---|---|---|---|---|"]
        worst = 0
        for p in pages:
            a = g_all.get((US, p)), g_all.get((DILLO, p))
            if None in a:
                continue
            c_us = a[0] - g_all[(US, "empty")]
            c_di = a[1] - g_all[(DILLO, "empty")]
            o_us = g_own[(US, p)] - g_own[(US, "empty")]
            o_di = g_own[(DILLO, p)] - g_own[(DILLO, "empty")]
            ratio = c_us / c_di if c_di > 0 else None
            noisy = c_di < NOISE and c_us < NOISE
            if not noisy:
                worst = max(worst, ratio or 0)
            v = "noise level" if noisy else verdict(ratio, 0.25)
            out.append(f"| {p} | {ms(c_us)} | {ms(c_di)} | {f2(ratio)} | {v} | {ms(o_us)} | {ms(o_di)} |")
        su, sd = g_all[(US, "empty")], g_all[(DILLO, "empty")]
        out.append(f"| start-up (empty page, with Xvfb) | {ms(su)} | {ms(sd)} | {f2(su / sd)} | {verdict(su / sd, 1.0)} | "
                   f"{ms(g_own[(US, 'empty')])} | {ms(g_own[(DILLO, 'empty')])} |")
        out.append("")
        summary.append(("GUI page cost ÷ dillo, worst page above noise", f2(worst), verdict(worst, 0.25)))
        summary.append(("GUI start-up ÷ dillo", f2(su / sd), verdict(su / sd, 1.0)))
        if (US, "large") in g_hwm and (DILLO, "large") in g_hwm:
            m = g_hwm[(US, "large")] / g_hwm[(DILLO, "large")]
            out += ["## Peak memory (VmHWM at idle, MB; goal on large ≤ 0.5× dillo)", "",
                    "| page | talvira | dillo | ratio |", "|---|---|---|---|"]
            for p in ["empty"] + pages:
                if (US, p) in g_hwm and (DILLO, p) in g_hwm:
                    out.append(f"| {p} | {g_hwm[(US, p)]:.1f} | {g_hwm[(DILLO, p)]:.1f} | {g_hwm[(US, p)] / g_hwm[(DILLO, p)]:.2f} |")
            out.append("")
            summary.append(("peak memory on large ÷ dillo", f2(m), verdict(m, 0.5)))

    dump = tsv("dump.tsv")
    ok_dump = lambda r: r["status"] == "ok"  # noqa: E731
    d = medians(dump, ok_dump, lambda r: float(r["cpu_s"]))
    if (US, "empty") in d and (LYNX, "empty") in d:
        out += ["## Text dump: page cost (goal ≤ 0.5× lynx) and whole run with start-up (goal ≤ 1.0×)", "",
                "`talvira -dump plain` against `lynx -dump`; page cost = median CPU on the page − on empty.html "
                "(both under 10 ms: noise level).", "",
                "| page | talvira cost ms | lynx cost ms | ratio | goal | talvira total ms | lynx total ms | ratio | goal |",
                "|---|---|---|---|---|---|---|---|---|"]
        worst_c = worst_t = 0
        for p in pages:
            if (US, p) not in d or (LYNX, p) not in d:
                continue
            cu, cl = d[(US, p)] - d[(US, "empty")], d[(LYNX, p)] - d[(LYNX, "empty")]
            rc = cu / cl if cl > 0 else None
            rt = d[(US, p)] / d[(LYNX, p)]
            noisy = cl < NOISE and cu < NOISE
            if not noisy:
                worst_c = max(worst_c, rc or 0)
            worst_t = max(worst_t, rt)
            v = "noise level" if noisy else verdict(rc, 0.5)
            out.append(f"| {p} | {ms(cu)} | {ms(cl)} | {f2(rc)} | {v} | {ms(d[(US, p)])} | "
                       f"{ms(d[(LYNX, p)])} | {f2(rt)} | {verdict(rt, 1.0)} |")
        rs = d[(US, "empty")] / d[(LYNX, "empty")]
        worst_t = max(worst_t, rs)
        out.append(f"| empty (start-up) | | | | | {ms(d[(US, 'empty')])} | {ms(d[(LYNX, 'empty')])} | {f2(rs)} | {verdict(rs, 1.0)} |")
        out.append("")
        summary.append(("dump page cost ÷ lynx, worst page above noise", f2(worst_c), verdict(worst_c, 0.5)))
        summary.append(("dump with start-up ÷ lynx, worst page", f2(worst_t), verdict(worst_t, 1.0)))

    for fname, ours, peer, label, goal in (("parse-runs.tsv", "talvira-tok", "gumbo", "HTML tokenizer (HTMLParse) vs gumbo", 30),
                                           ("gif-runs.tsv", "talvira-gif", "giflib", "GIF decode vs giflib (DGifSlurp)", 1.2)):
        raw = tsv(fname)
        if not raw:
            continue
        t = {(r["rep"], r["subject"], r["item"]): float(r["median_s"]) for r in raw}
        speed = [t[(rep, peer, "ALL")] / t[(rep, ours, "ALL")] for (rep, s, it) in t
                 if s == ours and it == "ALL" and (rep, peer, "ALL") in t]
        if not speed:
            continue
        m = statistics.median(speed)
        out += [f"## {label}: throughput ratio (goal ≥ {goal}×)", "",
                f"Paired per invocation over the whole set: {peer} CPU time ÷ ours = "
                f"{m:.1f} [{min(speed):.1f}–{max(speed):.1f}].", ""]
        if fname == "parse-runs.tsv":
            items = sorted({it for (_, _, it) in t if it != "ALL"})
            out += ["| page | ours MB/s | gumbo MB/s | ratio |", "|---|---|---|---|"]
            units = {r["item"]: float(r["units"]) for r in raw}
            for it in items:
                a = statistics.median([v for (rep, s, i), v in t.items() if s == ours and i == it])
                b = statistics.median([v for (rep, s, i), v in t.items() if s == peer and i == it])
                out.append(f"| {it} | {units[it] / a / 1e6:.0f} | {units[it] / b / 1e6:.1f} | {b / a:.0f} |")
            out.append("")
        summary.append((label, f"{m:.1f}×", verdict(m, goal, low_is_good=False)))

    gp = os.path.join(R, "growth.json")
    if os.path.exists(gp):
        g = json.load(open(gp))
        out += ["## Growth with page size (goal: log-log slope ≤ 1.1) and resize of the large page (goal ≤ 50 ms)", "",
                "Concatenations of the corpus pages in their listed order, img marks removed; dump cost = min CPU of 7 runs − the empty page's.", "",
                "| bytes | dump total ms | dump cost ms |", "|---|---|---|"]
        for b, tot, cost in g["dump"]:
            out.append(f"| {b} | {ms(tot)} | {ms(cost)} |")
        if g["layout"]:
            out += ["", "Parse + layout at 600 pixels (bench_text, fastest of 5; `nettle.html` and `nodejs-fs.html` repeated; "
                    "the 10 KB point is the start of the Nettle manual, its table of contents):", "",
                    "| bytes | parse + layout ms | MB/s |", "|---|---|---|"]
            out += [f"| {n} | {ms(t)} | {n / t / 1e6:.0f} |" for n, t in g["layout"] if t > 0]
        out += ["", f"Slopes: dump cost {f2(g['dump_slope'])} (from 100 KB: {f2(g['dump_slope_100k'])}); "
                f"parse + layout {f2(g['layout_slope'])} (from 100 KB: {f2(g.get('layout_slope_100k'))}).", ""]
        summary.append(("dump cost log-log slope, 10 KB–10 MB (from 100 KB)",
                        f"{f2(g['dump_slope'])} ({f2(g['dump_slope_100k'])})", verdict(g["dump_slope"], 1.1)))
        summary.append(("parse + layout log-log slope, 10 KB–10 MB (from 100 KB)",
                        f"{f2(g['layout_slope'])} ({f2(g.get('layout_slope_100k'))})", verdict(g["layout_slope"], 1.1)))
        if g.get("resize"):
            r = sorted(g["resize"])
            m = statistics.median(r)
            out += [f"Resize of the large page (1024×768 ↔ 800×600, browser + Xvfb CPU until idle, "
                    f"{len(r)} resizes): median {ms(m)} ms [{ms(r[0])}–{ms(r[-1])}].", ""]
            summary.append(("resize of large, browser + Xvfb CPU ms", ms(m), verdict(m, 0.050)))

    head = ["## Summary", "", "| goal | achieved | |", "|---|---|---|"]
    head += [f"| {a} | {b} | {c} |" for a, b, c in summary]
    notes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "results-notes.md")
    if os.path.exists(notes):
        out += [open(notes).read().rstrip(), ""]
    sys.stdout.write("\n".join(out[:1] + [""] + head + [""] + out[1:]) + "\n")


main()
