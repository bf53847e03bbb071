#!/usr/bin/env python3
"""Compares the words of `talvira -dump plain` with `lynx -dump` on real pages.

The corpus is made from Debian's HTML manuals (installed with apt-get when missing):
from each package, its largest pages and an even spread of the rest, leaving out
the pages that only redirect (meta refresh). For each page
both dumps are cut into words (runs of letters and digits, so that punctuation,
bullets and link numbers do not count, but glued words do) and compared as
multisets:

  recall    = share of lynx's words that we show
  precision = share of our words that are page text (lynx shows them too)

w3m is measured the same way as a reference. Prints the medians and the 5th
percentiles, and writes one line per page to the TSV named by --out.

  bench/compare-lynx.py [--prog build/app/talvira] [--per-package 120] [--jobs 4]
                        [--out bench/results-raw/lynx-compare.tsv] [--no-w3m]
                        [--package NAME ...] [--show-worst 10]

Without $DISPLAY an Xvfb is started for the browser's batch mode.
"""
import argparse
import collections
import concurrent.futures
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# Package, and the pattern of the files of it that are pages.
PACKAGES = [
    ("python3.11-doc", r"\.html$"),
    ("postgresql-doc-15", r"\.html$"),
    ("git-doc", r"\.html$"),
    ("sqlite3-doc", r"\.html$"),
    ("rust-doc", r"\.html$"),
    ("nodejs-doc", r"\.html$"),
    ("debian-handbook", r"/en-US/.*\.html$"),
    # The translations in scripts that ISO 8859-1 lacks: Cyrillic, Japanese, Chinese.
    ("debian-handbook:ru-RU", r"/ru-RU/.*\.html$"),
    ("debian-handbook:ja-JP", r"/ja-JP/.*\.html$"),
    ("debian-handbook:zh-CN", r"/zh-CN/.*\.html$"),
    ("debian-reference-en", r"\.html$"),
    ("libx11-doc", r"\.html$"),
    ("apache2-doc", r"/manual/en/.*\.html$"),
    ("vim-doc", r"\.html$"),
    ("zsh-doc", r"\.html$"),
    ("libsdl2-doc", r"\.html$"),
]

# Words are runs of letters and digits; Chinese and Japanese write no blanks between
# words, so each of their characters (ideographs and kana) is a word of its own, and
# the place a dump wraps a line does not change its words.
CJK = "\u3005\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff66-\uff9f"
WORD = re.compile(rf"[{CJK}]|(?:(?![{CJK}])[^\W_])+", re.UNICODE)
TIMEOUT = 60


def package_pages(pkg, pattern):
    # "package:part" names a part of a package (one language of a manual).
    out = subprocess.run(["dpkg", "-L", pkg.split(":")[0]], capture_output=True, text=True)
    if out.returncode != 0:
        return []
    rx = re.compile(pattern)
    files = [f for f in out.stdout.split("\n") if rx.search(f) and os.path.isfile(f)
             and not os.path.islink(f)]
    return sorted(f for f in set(files) if not is_redirect(f))


REFRESH = re.compile(rb"http-equiv\s*=\s*[\"']?refresh", re.IGNORECASE)


def is_redirect(path):
    """A page that only sends the reader elsewhere (meta refresh): lynx shows the
    notice, the browser follows it, so the two dumps are not the same page."""
    with open(path, "rb") as f:
        return bool(REFRESH.search(f.read(4096)))


def choose(files, n):
    """The 10 largest pages and an even spread of the rest, n in all."""
    if len(files) <= n:
        return files
    by_size = sorted(files, key=lambda f: -os.path.getsize(f))
    big = by_size[:10]
    rest = [f for f in files if f not in set(big)]
    step = len(rest) / (n - len(big))
    return big + [rest[int(i * step)] for i in range(n - len(big))]


def install_missing(pkgs):
    pkgs = sorted({p.split(":")[0] for p in pkgs})
    missing = [p for p in pkgs
               if subprocess.run(["dpkg", "-s", p], capture_output=True).returncode != 0]
    for tool in ("lynx", "w3m"):
        if not shutil.which(tool):
            missing.append(tool)
    if missing and os.geteuid() == 0:
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "install", "-y", "-q"] + missing, env=env,
                       stdout=subprocess.DEVNULL)


def decode(data):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("latin-1")


def words(data):
    return collections.Counter(w.lower() for w in WORD.findall(decode(data)))


def run(cmd, env=None):
    try:
        p = subprocess.run(cmd, capture_output=True, timeout=TIMEOUT, env=env)
        if p.returncode != 0:
            first = p.stderr.decode("utf-8", "replace").strip().split("\n")[0][:200]
            print(f"{cmd[0]}: status {p.returncode} on {cmd[-1]}: {first}", file=sys.stderr)
        return p.stdout, p.returncode
    except subprocess.TimeoutExpired:
        print(f"{cmd[0]}: no answer in {TIMEOUT} s on {cmd[-1]}", file=sys.stderr)
        return b"", -1


def drop_link_bar(dump):
    """lynx starts a page that has <link rel=...> marks with a paragraph of their
    titles, each after a '#'; no other browser shows them, so they do not count."""
    lines = dump.split(b"\n")
    i = 0
    while i < len(lines) and not lines[i].strip():
        i += 1
    if i < len(lines) and lines[i].lstrip().startswith(b"#"):
        while i < len(lines) and lines[i].strip():
            i += 1
        return b"\n".join(lines[i:])
    return dump


LYNX_BULLET = re.compile(rb"^(\s+)o (?=\S)", re.MULTILINE)


def drop_lynx_marks(dump):
    """lynx's own marks that are words: the "o" bullet of third-level lists and the
    [BUTTON] it writes for a button; neither is page text."""
    return LYNX_BULLET.sub(rb"\1", dump).replace(b"[BUTTON]", b"")


def score(ref, got):
    common = sum((ref & got).values())
    nref, ngot = sum(ref.values()), sum(got.values())
    recall = common / nref if nref else 1.0
    precision = common / ngot if ngot else (1.0 if not nref else 0.0)
    return recall, precision


def measure(args, page):
    url = "file://" + page
    lynx, _ = run(["lynx", "-dump", "-nolist", "-width=100", "-display_charset=utf-8",
                   "-assume_charset=utf-8", url])
    ours, status = run([args.prog, "-dump", "plain", "-charset", "utf-8", url])
    if status != 0:  # once more, alone: a busy machine can refuse a connection to the display
        ours, status = run([args.prog, "-dump", "plain", "-charset", "utf-8", url])
    ref = words(drop_lynx_marks(drop_link_bar(lynx)))
    row = {"page": page, "status": status, "lynx_words": sum(ref.values())}
    row["recall"], row["precision"] = score(ref, words(ours))
    row["ends_nl"] = int(ours.endswith(b"\n"))
    row["controls"] = sum(1 for b in ours if (b < 32 and b not in (9, 10, 12))
                          or 0x80 <= b <= 0x9f and not _utf8_ok(ours))
    if args.w3m:
        w3m, _ = run(["w3m", "-dump", "-cols", "100", "-O", "utf-8", page])
        row["w3m_recall"], row["w3m_precision"] = score(ref, words(w3m))
    return row


def _utf8_ok(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def percentile(values, p):
    v = sorted(values)
    if not v:
        return float("nan")
    k = (len(v) - 1) * p
    lo, hi = int(k), min(int(k) + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


def start_xvfb():
    for n in range(140, 200):
        if not os.path.exists(f"/tmp/.X{n}-lock"):
            proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            time.sleep(1)
            return proc, f":{n}"
    raise SystemExit("no free display number")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--prog", default=os.path.join(here, "..", "build", "app", "talvira"))
    ap.add_argument("--per-package", type=int, default=120)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--out", default=os.path.join(here, "results-raw", "lynx-compare.tsv"))
    ap.add_argument("--no-w3m", dest="w3m", action="store_false")
    ap.add_argument("--package", action="append")
    ap.add_argument("--show-worst", type=int, default=10)
    args = ap.parse_args()
    args.prog = os.path.abspath(args.prog)

    packages = [p for p in PACKAGES
                if not args.package or p[0] in args.package or p[0].split(":")[0] in args.package]
    install_missing([p for p, _ in packages])
    pages = []
    per_pkg = collections.Counter()
    package_of = {}
    for pkg, pattern in packages:
        chosen = choose(package_pages(pkg, pattern), args.per_package)
        per_pkg[pkg] = len(chosen)
        pages += chosen
        package_of.update((page, pkg) for page in chosen)
    print(f"corpus: {len(pages)} pages from {sum(1 for v in per_pkg.values() if v)} packages")

    xvfb = None
    if not os.environ.get("DISPLAY"):
        xvfb, os.environ["DISPLAY"] = start_xvfb()
    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            rows = list(pool.map(lambda p: measure(args, p), pages))
    finally:
        if xvfb:
            xvfb.terminate()

    rows = [r for r in rows if r["lynx_words"] > 0]
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    keys = ["page", "status", "lynx_words", "recall", "precision", "ends_nl", "controls"]
    if args.w3m:
        keys += ["w3m_recall", "w3m_precision"]
    with open(args.out, "w") as f:
        f.write("\t".join(keys) + "\n")
        for r in rows:
            f.write("\t".join(f"{r[k]:.4f}" if isinstance(r[k], float) else str(r[k])
                              for k in keys) + "\n")

    def line(name, rk, pk):
        rec = [r[rk] for r in rows]
        pre = [r[pk] for r in rows]
        print(f"{name:8} recall median {statistics.median(rec):.4f} p5 {percentile(rec, .05):.4f}"
              f"   precision median {statistics.median(pre):.4f} p5 {percentile(pre, .05):.4f}")

    print(f"pages compared: {len(rows)} (files: {args.out})")
    line("talvira", "recall", "precision")
    for pkg, _ in packages:
        rec = [r["recall"] for r in rows if package_of.get(r["page"]) == pkg]
        if rec:
            print(f"  {pkg:28} {len(rec):4} pages  recall median {statistics.median(rec):.4f}"
                  f" min {min(rec):.4f}")
    if args.w3m:
        line("w3m", "w3m_recall", "w3m_precision")
    failed = sum(1 for r in rows if r["status"] != 0)
    print(f"talvira: {failed} pages with a non-zero status, "
          f"{sum(1 for r in rows if not r['ends_nl'])} dumps without a final newline, "
          f"{sum(1 for r in rows if r['controls'])} dumps with control bytes")
    for kind in ("recall", "precision"):
        worst = sorted(rows, key=lambda r: r[kind])[:args.show_worst]
        print(f"worst {kind}:")
        for r in worst:
            print(f"  {r[kind]:.3f}  {r['page']}")


if __name__ == "__main__":
    main()
