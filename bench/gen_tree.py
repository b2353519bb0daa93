#!/usr/bin/env python3
"""Makes a reproducible folder tree for timing duplicate finders.

    gen_tree.py PROFILE DEST [--scale S] [--seed N] [--max-bytes B]

Profiles:
  small  100,000 files of 100 B - 32 KiB, about 10% of them copies.
  media  1,500 files of 1 - 16 MiB, 20% of them copies.
  mixed  20,000 files with log-normal sizes up to 64 MiB (total capped by
         --max-bytes), with the hard cases: same-size files that differ only
         in the last byte, only in the middle byte, or share their first
         4 KiB; hidden folders and hidden files; empty files; hard links;
         names with spaces and non-ASCII letters.
  folders 100,000 files of 100 B - 32 KiB in a tree of folders, about half
         of them in copied sub-trees: whole sub-trees copied elsewhere
         under other names, some exactly, some with one file more (the
         source is then contained in the copy) and some with one file
         fewer (the copy is contained in the source).
  backup 100,000 files of 512 B: a folder of 50,000 different files in a
         tree of folders and its backup (a copy of it under "backup/"):
         every file has exactly one copy, and all are of one size.
  copies 100,000 files of 100 B - 128 KiB in 2,000 folders (scale 10: the
         million-file tree), about 40% of them in groups: many files with
         copies, some with several.

--scale multiplies every file count (0.05 makes a quick run).  The same
profile, scale and seed always give the same tree (names, sizes, bytes).

DEST must not exist.  Next to it, DEST + ".manifest.json" is written last
(so its presence means the tree is complete); it holds the parameters and
the expected groups: relative paths of files with equal content, counting
only what a scanner that never enters folders whose names begin with "."
should group: empty files are never grouped, and two names of one file
(hard link) are one file.  Paths in it are relative to DEST.

Standard library only.
"""

import argparse
import json
import math
import os
import random
import struct
import sys

CHUNK = 64 * 1024
POOL_BYTES = 4 * 1024 * 1024
KIB = 1024
MIB = 1024 * 1024
FORMAT_VERSION = 1


class Content:
    """Deterministic bytes for a content id: every 64 KiB chunk starts with
    (id, chunk number), so different ids never give equal bytes."""

    def __init__(self, seed):
        self.pool = random.Random(seed * 7919 + 1).randbytes(POOL_BYTES)

    def bytes(self, cid, size):
        parts = []
        for k in range(0, (size + CHUNK - 1) // CHUNK):
            start = (cid * 2654435761 + k * 40503) % (POOL_BYTES - CHUNK)
            parts.append(struct.pack("<QQ", cid, k) + self.pool[start + 16:start + CHUNK])
        data = b"".join(parts)[:size]
        if size < 16:
            # Too short for the header: still unique per id for the sizes used here (>= 1 byte).
            data = struct.pack("<Q", cid)[:size] if size <= 8 else struct.pack("<QQ", cid, 0)[:size]
        return data


class Tree:
    def __init__(self, root, rng, content):
        self.root = root
        self.rng = rng
        self.content = content
        self.next_id = 1
        self.files = {}      # relative path -> content id (None: empty file)
        self.sizes = {}      # relative path -> size
        self.links = {}      # relative path -> relative path it is a second name of
        self.total = 0
        self.folders = [""]

    def new_id(self):
        self.next_id += 1
        return self.next_id

    def write(self, rel, data, cid):
        assert rel not in self.files and rel not in self.links, rel
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        self.files[rel] = cid if data else None
        self.sizes[rel] = len(data)
        self.total += len(data)

    def link(self, target_rel, rel):
        assert rel not in self.files and rel not in self.links, rel
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.link(os.path.join(self.root, target_rel), path)
        self.links[rel] = target_rel

    def make_folders(self, count, depth=3):
        """count visible folders in a tree of at most depth levels."""
        self.folders = [""]
        for i in range(count):
            parent = self.rng.choice(self.folders) if self.rng.random() < 0.7 else ""
            if parent.count("/") >= depth - 1:
                parent = ""
            name = "d%04d" % i
            self.folders.append(parent + "/" + name if parent else name)
        return self.folders

    def place(self, name, folder=None):
        folder = self.rng.choice(self.folders) if folder is None else folder
        return os.path.join(folder, name) if folder else name

    def expected_groups(self):
        """Groups a scanner that skips hidden folders should report."""
        def visible(rel):
            return not any(part.startswith(".") for part in rel.split("/")[:-1])
        by_id = {}
        for rel, cid in self.files.items():
            if cid is not None and visible(rel):
                by_id.setdefault(cid, []).append(rel)
        groups = [sorted(v) for v in by_id.values() if len(v) >= 2]
        return sorted(groups)


def uniform_log(rng, lo, hi):
    return int(math.exp(rng.uniform(math.log(lo), math.log(hi))))


def gen_small(t, scale):
    n = max(2, round(100_000 * scale))
    t.make_folders(max(1, n // 100))
    made = []
    for i in range(n):
        if made and t.rng.random() < 0.10:
            cid, size = t.rng.choice(made)
        else:
            cid, size = t.new_id(), uniform_log(t.rng, 100, 32 * KIB)
            made.append((cid, size))
        t.write(t.place("f%06d.dat" % i), t.content.bytes(cid, size), cid)


def gen_backup(t, scale):
    n = max(1, round(50_000 * scale))
    t.make_folders(max(1, n // 100))
    originals = []
    for i in range(n):
        cid = t.new_id()
        rel = t.place("f%06d.dat" % i)
        t.write(rel, t.content.bytes(cid, 512), cid)
        originals.append((rel, cid))
    for rel, cid in originals:
        t.write(os.path.join("backup", rel), t.content.bytes(cid, 512), cid)


def gen_copies(t, scale):
    n = max(2, round(100_000 * scale))
    t.make_folders(max(1, n // 50))
    made = []
    for i in range(n):
        # About 23% of the files are copies of an earlier one; with their
        # originals, about 40% of the files are in groups.
        if made and t.rng.random() < 0.23:
            cid, size = made[min(len(made) - 1, int(t.rng.expovariate(1.0) * len(made) / 8))] \
                if t.rng.random() < 0.2 else t.rng.choice(made)
        else:
            cid, size = t.new_id(), uniform_log(t.rng, 100, 128 * KIB)
            made.append((cid, size))
        t.write(t.place("f%07d.dat" % i), t.content.bytes(cid, size), cid)


def gen_media(t, scale):
    n = max(2, round(1_500 * scale))
    t.make_folders(max(1, n // 50), depth=2)
    copies = round(n * 0.20)
    made = []
    for i in range(n - copies):
        cid, size = t.new_id(), t.rng.randint(1 * MIB, 16 * MIB)
        made.append((cid, size))
        t.write(t.place("IMG_%05d.%s" % (i, t.rng.choice(["jpg", "mp4", "mov"]))), t.content.bytes(cid, size), cid)
    for i in range(copies):
        cid, size = t.rng.choice(made)
        t.write(t.place("copy_%05d.bin" % i), t.content.bytes(cid, size), cid)


def gen_mixed(t, scale, max_bytes):
    n = max(40, round(20_000 * scale))
    t.make_folders(max(1, n // 80), depth=4)
    rng = t.rng
    names = ["report %d.txt", "photo-%d.jpg", "données-%d.csv", "файл_%d.bin", "notes (%d).md", "%d"]
    budget = max_bytes
    made = []
    count = 0

    def name(i):
        return rng.choice(names) % i

    def size_draw():
        s = int(rng.lognormvariate(math.log(8 * KIB), 2.0))
        s = max(16, min(s, 64 * MIB))
        if t.total + s > budget:
            s = min(s, 64 * KIB)
        return s

    # A few large files, one of them copied.
    large = max(1, round(4 * scale))
    for i in range(large):
        cid, size = t.new_id(), rng.randint(16 * MIB, 64 * MIB)
        if t.total + size > budget:
            break
        t.write(t.place("large-%d.iso" % i), t.content.bytes(cid, size), cid)
        made.append((cid, size))
        count += 1
        if i == 0 and t.total + size <= budget:
            t.write(t.place("large-%d copy.iso" % i), t.content.bytes(cid, size), cid)
            count += 1

    # Near twins: equal sizes, differing only at the end, only in the middle,
    # or sharing the first 4 KiB; some of each are copied so that groups of
    # one size stand next to each other.
    twins = max(2, round(150 * scale))
    for i in range(twins):
        size = uniform_log(rng, 8 * KIB, 4 * MIB)
        base_id = t.new_id()
        base = t.content.bytes(base_id, size)
        last = bytearray(base)
        last[-1] ^= 0xFF
        middle = bytearray(base)
        middle[size // 2] ^= 0xFF
        other_id = t.new_id()
        head = base[:4096] + t.content.bytes(other_id, size)[4096:]
        variants = [(base_id, base), (t.new_id(), bytes(last)), (t.new_id(), bytes(middle)), (t.new_id(), head)]
        for v, (cid, data) in enumerate(variants):
            t.write(t.place("twin-%d-%d.bin" % (i, v)), data, cid)
            count += 1
            if rng.random() < 0.5:
                t.write(t.place("twin-%d-%d copy.bin" % (i, v)), data, cid)
                count += 1

    # The rest: log-normal sizes, about 15% copies.
    empties = max(2, round(300 * scale))
    hidden = max(4, round(200 * scale))
    hidden_files = max(2, round(40 * scale))
    rest = n - count - empties - hidden * 3 // 2 - hidden_files * 2
    for i in range(max(0, rest)):
        if made and rng.random() < 0.15:
            cid, size = rng.choice(made)
        else:
            cid, size = t.new_id(), size_draw()
            made.append((cid, size))
        t.write(t.place(name(i)), t.content.bytes(cid, size), cid)

    # Empty files: never grouped.
    for i in range(empties):
        t.write(t.place("empty-%d.log" % i), b"", None)
        count += 1

    # Hidden folders: copies of visible files and pairs of their own, none of
    # which may be grouped; hidden files in visible folders, which are.
    small_made = [m for m in made if m[1] <= MIB]
    hidden_roots = [".git/objects", ".cache", "d0000/.thumbnails" if "d0000" in t.folders else ".thumbnails"]
    for i in range(hidden):
        folder = rng.choice(hidden_roots) + "/%02x" % rng.randrange(256)
        if small_made and rng.random() < 0.5:
            cid, size = rng.choice(small_made)
        else:
            cid, size = t.new_id(), uniform_log(rng, 100, 64 * KIB)
            t.write(os.path.join(rng.choice(hidden_roots), "pair-%d-a" % i), t.content.bytes(cid, size), cid)
            count += 1
        t.write(os.path.join(folder, "obj-%d" % i), t.content.bytes(cid, size), cid)
        count += 1
    for i in range(hidden_files):
        cid, size = t.new_id(), uniform_log(rng, 10, 4 * KIB)
        t.write(t.place(".hidden-%d.conf" % i), t.content.bytes(cid, size), cid)
        t.write(t.place(".hidden-%d.conf.bak" % i), t.content.bytes(cid, size), cid)
        count += 2

    # Hard links: second names of grouped and of unique files, in visible and hidden folders.
    plain = [rel for rel, cid in t.files.items()
             if cid is not None and not any(p.startswith(".") for p in rel.split("/")[:-1])]
    plain.sort()
    for i in range(max(3, round(100 * scale))):
        target = rng.choice(plain)
        folder = rng.choice(t.folders) if i % 5 else rng.choice(hidden_roots)
        t.link(target, os.path.join(folder, "hardlink-%d" % i) if folder else "hardlink-%d" % i)


def gen_folders(t, scale):
    """A tree of folders, then copies of whole sub-trees until the file count is reached."""
    n = max(20, round(100_000 * scale))
    t.make_folders(max(2, n // 100), depth=5)
    rng = t.rng
    base = n // 2
    for i in range(base):
        cid, size = t.new_id(), uniform_log(rng, 100, 32 * KIB)
        t.write(t.place("f%06d.dat" % i), t.content.bytes(cid, size), cid)
    t.copied = []
    count, k = base, 0
    while count < n:
        src = rng.choice(t.folders[1:])
        files = sorted(rel for rel in t.files if rel.startswith(src + "/"))
        if not files or count + len(files) > n + 1000:
            continue
        # Anywhere but inside the source itself.
        parents = [f for f in t.folders if f != src and not f.startswith(src + "/")]
        parent = rng.choice(parents)
        dst = (parent + "/" if parent else "") + "copy%04d" % k
        k += 1
        kind = rng.choice(["exact", "exact", "one more", "one fewer"])
        dropped = rng.choice(files) if kind == "one fewer" and len(files) > 1 else None
        if dropped is None and kind == "one fewer":
            kind = "exact"
        for rel in files:
            if rel == dropped:
                continue
            cid, size = t.files[rel], t.sizes[rel]
            t.write(dst + rel[len(src):], t.content.bytes(cid, size) if cid is not None else b"", cid)
            count += 1
        if kind == "one more":
            cid, size = t.new_id(), uniform_log(rng, 100, 32 * KIB)
            t.write(dst + "/extra-%d.dat" % k, t.content.bytes(cid, size), cid)
            count += 1
        # The copy's sub-folders are folders too: later copies may take them.
        for f in list(t.folders):
            if f == src or f.startswith(src + "/"):
                t.folders.append(dst + f[len(src):])
        t.copied.append([src, dst, kind])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("profile", choices=["small", "media", "mixed", "folders", "backup", "copies"])
    ap.add_argument("dest")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--max-bytes", type=int, default=3 * 1024 * MIB,
                    help="cap on the total size of the mixed tree (default 3 GiB)")
    args = ap.parse_args()
    if args.scale <= 0:
        ap.error("--scale must be above 0")
    if os.path.lexists(args.dest):
        ap.error("%s exists; remove it first" % args.dest)

    os.makedirs(args.dest)
    t = Tree(args.dest, random.Random(args.seed), Content(args.seed))
    if args.profile == "small":
        gen_small(t, args.scale)
    elif args.profile == "media":
        gen_media(t, args.scale)
    elif args.profile == "folders":
        gen_folders(t, args.scale)
    elif args.profile == "backup":
        gen_backup(t, args.scale)
    elif args.profile == "copies":
        gen_copies(t, args.scale)
    else:
        gen_mixed(t, args.scale, args.max_bytes)

    # A hard link is the same file under another name: it joins its target's
    # content in the tree, but the expected groups count each file once, by
    # the name the manifest keeps (its target's).
    manifest = {
        "version": FORMAT_VERSION,
        "profile": args.profile,
        "scale": args.scale,
        "seed": args.seed,
        "max_bytes": args.max_bytes,
        "files": len(t.files) + len(t.links),
        "hard_links": len(t.links),
        "bytes": t.total,
        "expected_groups": t.expected_groups(),
    }
    if args.profile == "folders":
        # Sub-trees copied: [source, copy, "exact" | "one more" | "one fewer"].
        manifest["copied_folders"] = t.copied
    with open(args.dest + ".manifest.json.tmp", "w") as f:
        json.dump(manifest, f)
    os.replace(args.dest + ".manifest.json.tmp", args.dest + ".manifest.json")
    print("%s: %d files (%d hard links), %.1f MiB, %d expected groups"
          % (args.dest, manifest["files"], manifest["hard_links"], t.total / MIB, len(manifest["expected_groups"])),
          file=sys.stderr)


if __name__ == "__main__":
    main()
