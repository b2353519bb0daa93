#!/usr/bin/env python3
"""Times duplicate finders on trees made by gen_tree.py and checks their groups.

    measure.py --scan BIN --work DIR [--runs N] [--tools a,b,...] [--window BIN]
               [--timeout S] TREE [TREE ...]

Tools: the peers, "twinsweep" (twinsweep-scan without its digest cache),
"cache-cold" (a first scan writing the cache), "rescan" (the cache warm) and
"listing" (find TREE -type f -printf '%s\n', what a rescan is held against).

For each tree: one untimed warm-up run of every tool (its output is the one
checked), then N rounds of one timed run of every tool, under /usr/bin/time
(rounds, so that no tool alone pays for the first reads of a tree's pages
after it was read into memory); the table shows the median
wall time, the ratio to the fastest peer (every tool but twinsweep), the
median CPU time (user + system), the largest peak memory (max RSS) of the
timed runs and the load average (1 minute) as they began: on a shared
machine, wall times under load say less than CPU times.

Checking: every tool's groups are normalised the same way and compared with
the groups the generator recorded in TREE.manifest.json:
  - each path becomes the file it names (device, inode), so two names of one
    file (hard link) count once whichever name a tool printed;
  - files that have no name outside folders whose names begin with "." are
    dropped (Twinsweep does not enter such folders; the peers are run with
    hidden files included, so hidden files in visible folders are compared);
  - groups left with fewer than two files are dropped.
The --window program (the window's scan of a folder, offscreen, e.g.
twinsweep-window-scan) is timed on trees of the "small" profile only (the
huge tree is one), with HOME and XDG_DATA_HOME inside the work folder so that
its settings file and trash folder stay there; its groups are not checked.
When it prints a line "scan S s, fill F s, longest stall L ms, ..." the row
shows the median scan and fill times and the longest stall of the timed runs
(the fill: from the scan's last event until the tree is filled, auto-selected
and counted; the stall: the longest the window did not answer during the
fill); otherwise the last line it printed.

Standard library only.
"""

import argparse
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import threading
import time

PEERS = ["fdupes", "jdupes", "rdfind", "rmlint", "duff"]
# Rows of twinsweep-scan with its digest cache (kept in the row's work folder):
# row -> whether the cache is emptied before every run.  "cache-cold" is a first
# scan that writes the cache; "rescan" finds it warm (the untimed run fills it).
# The "twinsweep" row runs with --no-cache.
CACHE_ROWS = {"cache-cold": True, "rescan": False}


def command(tool, root, out, args):
    """The command line for tool on root; out is where it must leave its result."""
    if tool == "twinsweep":
        return [args.scan, "--no-cache", "--json", root]
    if tool in CACHE_ROWS:
        return [args.scan, "--json", root]
    if tool == "window":
        return [args.window, root]
    if tool == "listing":
        # What a rescan is held against: a plain listing of the tree with every file's size.
        return ["find", root, "-type", "f", "-printf", "%s\n"]
    if tool == "fdupes":
        # -n: empty files are not duplicates; hard links are not (no -H); hidden files are included.
        return ["fdupes", "-r", "-n", "-q", root]
    if tool == "jdupes":
        # Empty files and hard links are excluded by default (no -z, no -H).
        return ["jdupes", "-r", "-q", root]
    if tool == "rdfind":
        return ["rdfind", "-ignoreempty", "true", "-removeidentinode", "true", "-dryrun", "true",
                "-makeresultsfile", "true", "-outputname", out, root]
    if tool == "rmlint":
        # Only duplicate files (no empty-file lint), hidden folders included, one name per hard-linked file.
        return ["rmlint", "-T", "df", "--hidden", "--no-hardlinked", "-o", "json:" + out, root]
    if tool == "duff":
        # -a hidden files, -z empty files are not equal, -p hard links are one file, -0 NUL-separated.
        return ["duff", "-r", "-a", "-z", "-p", "-q", "-0", "-f", "#%i", root]
    raise ValueError(tool)


def parse_fdupes(data):
    groups, cur = [], []
    for line in data.split(b"\n"):
        if line:
            cur.append(line)
        elif cur:
            groups.append(cur)
            cur = []
    if cur:
        groups.append(cur)
    return groups


def parse_duff(data):
    groups, cur = [], None
    for item in data.split(b"\0"):
        if not item:
            continue
        if item.startswith(b"#"):
            cur = []
            groups.append(cur)
        elif cur is not None:
            cur.append(item)
    return groups


def parse_rdfind(data):
    by_id = {}
    for line in data.split(b"\n"):
        if not line or line.startswith(b"#"):
            continue
        fields = line.split(b" ", 7)
        if len(fields) < 8:
            continue
        by_id.setdefault(abs(int(fields[1])), []).append(fields[7])
    return list(by_id.values())


def parse_rmlint(data):
    by_sum = {}
    for entry in json.loads(data.decode("utf-8", "surrogateescape")):
        if entry.get("type") == "duplicate_file":
            by_sum.setdefault(entry["checksum"], []).append(os.fsencode(entry["path"]))
    return list(by_sum.values())


def parse_twinsweep(data):
    # Names that are not UTF-8 come as \udcXX escapes: fsencode gives the bytes back.
    return [[os.fsencode(f["path"]) for f in g["files"]] for g in json.loads(data)]


def read_groups(tool, stdout, out_file):
    if tool == "twinsweep" or tool in CACHE_ROWS:
        return parse_twinsweep(stdout)
    if tool in ("fdupes", "jdupes"):
        return parse_fdupes(stdout)
    if tool == "duff":
        return parse_duff(stdout)
    with open(out_file, "rb") as f:
        data = f.read()
    return parse_rdfind(data) if tool == "rdfind" else parse_rmlint(data)


def visible_files(root):
    """(device, inode) of every file that has a name outside folders whose names begin with "."."""
    found = set()
    for folder, dirs, files in os.walk(os.fsencode(root)):
        dirs[:] = [d for d in dirs if not d.startswith(b".")]
        for name in files:
            st = os.lstat(os.path.join(folder, name))
            found.add((st.st_dev, st.st_ino))
    return found


def normalise(groups, visible):
    """Set of groups, each a frozenset of (device, inode), as described above.

    A file counts when it has a visible name, whichever name the tool printed:
    a tool may well print the name inside a hidden folder of a hard-linked file."""
    result = set()
    for group in groups:
        files = set()
        for path in group:
            st = os.lstat(path)
            if (st.st_dev, st.st_ino) in visible:
                files.add((st.st_dev, st.st_ino))
        if len(files) >= 2:
            result.add(frozenset(files))
    return result


WINDOW_TIMES = re.compile(r"scan ([0-9.]+) s, fill ([0-9.]+) s, longest stall ([0-9]+) ms")


def window_times(stdout_path):
    """(scan s, fill s, stall ms) from the window program's output, or None."""
    with open(stdout_path, "rb") as f:
        m = WINDOW_TIMES.search(f.read().decode("utf-8", "replace"))
    return (float(m.group(1)), float(m.group(2)), int(m.group(3))) if m else None


TIME_LINE = re.compile(r"^([0-9]+)$")


def run_once(cmd, cwd, stdout_path, timeout, env):
    """Runs cmd under /usr/bin/time; (wall seconds, max RSS KiB, exit code, CPU seconds: user + system).

    The run is waited for, not polled for: a poll (as subprocess does when given
    a timeout) notices the end up to its interval (50 ms) late, which would be
    added to every time.  The peak memory is the one /usr/bin/time saw (a child
    of this process would count this process's pages until it runs the tool).
    Raises subprocess.TimeoutExpired when the run took longer than timeout
    seconds (it is killed then)."""
    rss_path = os.path.join(cwd, "rss.txt")
    with open(stdout_path, "wb") as out, open(os.path.join(cwd, "stderr.txt"), "wb") as err:
        start = time.perf_counter()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss_path] + cmd, cwd=cwd, stdout=out, stderr=err,
                                env=env, start_new_session=True)
        killed = threading.Event()

        def kill():
            killed.set()
            try:
                os.killpg(proc.pid, signal.SIGKILL)  # the tool with /usr/bin/time
            except ProcessLookupError:
                pass  # it ended meanwhile

        timer = threading.Timer(timeout, kill)
        timer.start()
        try:
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            timer.cancel()
        wall = time.perf_counter() - start
    # Waited for here: the object must not wait for it again.
    proc.returncode = os.waitstatus_to_exitcode(status)
    if killed.is_set():
        raise subprocess.TimeoutExpired(cmd, timeout)
    with open(rss_path) as f:
        found = [TIME_LINE.match(l.strip()) for l in f.read().split("\n")]
    found = [m for m in found if m]
    rss = int(found[-1].group(1)) if found else 0
    # /usr/bin/time passes the tool's exit code on; the CPU time includes the tool's (it waited for it).
    return wall, rss, proc.returncode, usage.ru_utime + usage.ru_stime


class Tool:
    """One tool's runs on one tree: its command, where its outputs go, and its row."""

    def __init__(self, tool, root, args):
        self.tool, self.args = tool, args
        self.work = os.path.join(args.work, os.path.basename(root), tool)
        os.makedirs(self.work, exist_ok=True)
        self.out_file = os.path.join(self.work, "result")
        self.stdout_path = os.path.join(self.work, "stdout")
        self.cmd = command(tool, root, self.out_file, args)
        self.env = None
        if tool == "window":
            # The window writes its settings and makes its trash folder under the
            # user's folders: keep both inside the work folder.
            home = os.path.join(self.work, "home")
            os.makedirs(home, exist_ok=True)
            self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                            USERPROFILE=home)
        self.cache = os.path.join(self.work, "cache")
        if tool in CACHE_ROWS:
            self.env = dict(os.environ, XDG_CACHE_HOME=self.cache)
            self.empty_cache()
        self.row = {"tool": tool, "median": None, "rss": None, "cpu": None, "load": None, "check": "", "note": ""}
        self.walls, self.rss, self.times, self.cpus = [], 0, [], []
        self.usable = False  # the untimed run worked: the timed runs may follow

    def empty_cache(self):
        for suffix in ("", "-wal", "-shm", "-journal"):
            try:
                os.remove(os.path.join(self.cache, "Twinsweep", "digests.sqlite" + suffix))
            except FileNotFoundError:
                pass

    def guarded(self, step):
        try:
            step()
        except subprocess.TimeoutExpired:
            self.row["note"] = "timed out after %d s" % self.args.timeout
            self.usable = False
        except FileNotFoundError as e:
            self.row["note"] = "not found: %s" % e.filename
            self.usable = False

    def untimed(self, expected, visible):
        """The run before the timed ones; its result is the one checked."""
        self.guarded(lambda: self._untimed(expected, visible))

    def _untimed(self, expected, visible):
        _, _, rc, _ = run_once(self.cmd, self.work, self.stdout_path, self.args.timeout, self.env)
        if rc != 0:
            # A tool that failed has no result to check or time.
            self.row["check"] = "FAILED: exit %d (see %s/stderr.txt)" % (rc, self.work)
            return
        with open(self.stdout_path, "rb") as f:
            stdout = f.read()
        if self.tool == "listing":
            self.row["check"] = "n/a"
        elif self.tool == "window":
            # It prints the window's status text, not the groups.
            self.row["check"] = "n/a"
            shown = stdout.decode("utf-8", "replace").strip().split("\n")
            self.row["note"] = shown[-1][:80] if shown and shown[-1] else ""
        else:
            got = normalise(read_groups(self.tool, stdout, self.out_file), visible)
            missing, extra = expected - got, got - expected
            self.row["check"] = "ok (%d groups)" % len(got) if not missing and not extra else \
                "MISMATCH: %d missing, %d extra" % (len(missing), len(extra))
        self.usable = True

    def timed(self):
        """One timed run."""
        if self.usable:
            self.guarded(self._timed)

    def _timed(self):
        if self.row["load"] is None:
            # The machine may be shared: the load (1 minute) as the timed runs began.
            self.row["load"] = os.getloadavg()[0]
        if CACHE_ROWS.get(self.tool):
            self.empty_cache()
        wall, peak, _, cpu = run_once(self.cmd, self.work, self.stdout_path, self.args.timeout, self.env)
        self.walls.append(wall)
        self.rss = max(self.rss, peak)
        if cpu is not None:
            self.cpus.append(cpu)
        if self.tool == "window":
            self.times.append(window_times(self.stdout_path))

    def finished_row(self):
        if self.walls and self.usable:
            self.row["median"] = statistics.median(self.walls)
            self.row["rss"] = self.rss
            self.row["cpu"] = statistics.median(self.cpus) if self.cpus else None
            if self.times and None not in self.times:
                self.row["note"] = "scan %.2f s, fill %.2f s, longest stall %d ms (medians; stall: the longest)" % (
                    statistics.median(t[0] for t in self.times), statistics.median(t[1] for t in self.times),
                    max(t[2] for t in self.times))
        return self.row


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("trees", nargs="+")
    ap.add_argument("--scan", required=True, help="the twinsweep-scan binary")
    ap.add_argument("--work", required=True, help="folder for outputs of the runs")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--tools", default="twinsweep," + ",".join(CACHE_ROWS) + "," + ",".join(PEERS))
    ap.add_argument("--window", default="", help="program scanning a folder with the window (small trees only)")
    ap.add_argument("--timeout", type=int, default=1800, help="seconds one run may take")
    args = ap.parse_args()
    tools = [t for t in args.tools.split(",") if t]

    lines = []
    for root in args.trees:
        root = os.path.abspath(root)
        with open(root + ".manifest.json") as f:
            manifest = json.load(f)
        visible = visible_files(root)
        expected = normalise([[os.fsencode(os.path.join(root, p)) for p in g] for g in manifest["expected_groups"]], visible)
        run_tools = list(tools)
        if args.window and manifest["profile"] == "small":
            run_tools.append("window")
        header = "%s: %s, scale %g, %d files, %.1f MiB, %d groups expected; %d timed runs, warm cache" % (
            os.path.basename(root), manifest["profile"], manifest["scale"], manifest["files"],
            manifest["bytes"] / 2**20, len(expected), args.runs)
        print(header, file=sys.stderr)
        # Every tool's untimed run first, then the timed runs a round at a time:
        # the pages of a tree read once (to have it in memory) cost more to read
        # the second and third time than later, and the tool timed first would
        # pay for that alone.
        runners = []
        for tool in run_tools:
            print("  %s ..." % tool, file=sys.stderr, flush=True)
            runners.append(Tool(tool, root, args))
            runners[-1].untimed(expected, visible)
        for r in range(args.runs):
            print("  timed round %d of %d ..." % (r + 1, args.runs), file=sys.stderr, flush=True)
            for runner in runners:
                runner.timed()
        rows = [runner.finished_row() for runner in runners]
        peer_times = [r["median"] for r in rows if r["tool"] in PEERS and r["median"] is not None]
        first = next((r["median"] for r in rows if r["tool"] == "twinsweep"), None)
        listing = next((r["median"] for r in rows if r["tool"] == "listing"), None)
        for r in rows:
            # The cache rows against the first scan without the cache; a rescan also against the listing.
            if r["tool"] in CACHE_ROWS and r["median"] is not None and first:
                r["note"] = ("%.2fx the scan without cache" % (r["median"] / first) + ("  " + r["note"] if r["note"] else ""))
            if r["tool"] == "rescan" and r["median"] is not None and listing:
                r["note"] = "%.2fx the listing, %s" % (r["median"] / listing, r["note"])
        fastest = min(peer_times) if peer_times else None
        lines.append("")
        lines.append(header)
        lines.append("%-10s %12s %14s %9s %13s %6s  %s" % ("tool", "median (s)", "x fastest peer", "CPU (s)",
                                                            "max RSS (MiB)", "load", "groups"))
        for r in rows:
            median = "%.3f" % r["median"] if r["median"] is not None else "-"
            ratio = "%.2f" % (r["median"] / fastest) if r["median"] is not None and fastest else "-"
            cpu = "%.2f" % r["cpu"] if r["cpu"] is not None else "-"
            rss = "%.1f" % (r["rss"] / 1024) if r["rss"] is not None else "-"
            load = "%.1f" % r["load"] if r["load"] is not None else "-"
            lines.append("%-10s %12s %14s %9s %13s %6s  %s%s" % (r["tool"], median, ratio, cpu, rss, load, r["check"],
                                                                ("  " + r["note"]) if r["note"] else ""))
    print("\n".join(lines))
    bad = any("MISMATCH" in l or "FAILED" in l for l in lines)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
