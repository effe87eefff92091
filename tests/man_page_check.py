#!/usr/bin/env python3
"""Checks the manual page as a reader meets it: man, groff and mandoc find nothing to warn
about, and every command block (.EX to .EE) is what the rendered page shows and works when
pasted into bash: the blocks run, in the page's order, against archives made here, and the
scripting recipe's function tells a split from every failure.

    man_page_check.py SOURCE_DIR BIN_DIR
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

source_dir, bin_dir = sys.argv[1], sys.argv[2]
page = os.path.join(source_dir, "doc", "quorvel.1")
failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


# Lint: warnings of every kind from groff, mandoc's warnings and errors, man's own.
groff = run(["groff", "-ww", "-man", "-z", page])
if groff.returncode != 0 or groff.stderr:
    fail("groff -ww: " + groff.stderr)
if shutil.which("mandoc"):
    mandoc = run(["mandoc", "-T", "lint", "-W", "warning", page])
    if mandoc.returncode != 0 or mandoc.stdout or mandoc.stderr:
        fail("mandoc -T lint: " + mandoc.stdout + mandoc.stderr)
else:
    print("mandoc not found: its lint is left out (scripts/setup installs it)")
reader_env = dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="200", LC_ALL="C.UTF-8")
man = run(["man", "--warnings", "-l", page], env=reader_env)
if man.returncode != 0 or man.stderr:
    fail("man -l: " + man.stderr)
rendered = run(["col", "-bx"], input=man.stdout).stdout
shown = [line.strip() for line in rendered.splitlines()]

# The command blocks as the source writes them, in the page's escapes.
ESCAPES = {r"\e": "\\", r"\(aq": "'", r"\-": "-", r"\(ha": "^", r"\(ti": "~", r"\(ga": "`",
           r"\(dq": '"', r"\&": ""}
blocks = []
with open(page, encoding="utf-8") as source:
    block = None
    for number, line in enumerate(source.read().splitlines(), 1):
        if line == ".EX":
            block = []
        elif line == ".EE":
            blocks.append(block)
            block = None
        elif block is not None:
            unknown = [e for e in re.findall(r"\\\(..|\\.", line) if e not in ESCAPES]
            if unknown:
                fail(f"line {number}: escapes the check does not know: {unknown}")
            block.append(re.sub(r"\\\(..|\\.", lambda m: ESCAPES.get(m.group(0), ""), line))
if len(blocks) < 4:
    fail(f"only {len(blocks)} command blocks in the page")
for block in blocks:
    lines = [line.strip() for line in block]
    if not any(shown[i:i + len(lines)] == lines for i in range(len(shown))):
        fail("the page shows this block otherwise (a paste would differ):\n" + "\n".join(block))

# The archives the examples name.
work = tempfile.mkdtemp(prefix="quorvel-man-")
here = os.path.join(work, "run")
os.makedirs(os.path.join(here, "data"))
os.makedirs(os.path.join(work, "incoming"))
random.seed(21)


def make_zip(path, sizes, comment=b""):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        for n, size in enumerate(sizes):
            archive.writestr("E%02d.BIN" % n, random.randbytes(size))
        archive.comment = comment


shutil.copy(os.path.join(source_dir, "sample", "NUMBERS.ZIP"), os.path.join(here, "numbers.zip"))
make_zip(os.path.join(here, "photos.zip"), [500000] * 6)
make_zip(os.path.join(work, "incoming", "kilo.zip"), [400] * 4)
make_zip(os.path.join(here, "data", "fromdad.zip"), [300000] * 4)
make_zip(os.path.join(here, "many.zip"), [700] * 27)
make_zip(os.path.join(here, "left.zip"), [1500, 100], comment=b"c" * 300)
make_zip(os.path.join(work, "big.zip"), [50000] * 2)
make_zip(os.path.join(here, "guava.jar"), [3000, 2000])
with open(os.path.join(here, "noise.zip"), "wb") as noise:
    noise.write(random.randbytes(30000))

env = {k: v for k, v in os.environ.items() if k != "COMSPEC"}
env["PATH"] = bin_dir + ":/usr/bin:/bin"
# The join is tried with zipmerge where it is installed (scripts/setup installs it).
if not shutil.which("zipmerge", path=env["PATH"]):
    print("zipmerge not found: the join of the chunks is left out (scripts/setup installs it)")
    blocks = [b for b in blocks if not (b and b[0].startswith("zipmerge"))]
# A line between the blocks tells their outputs apart; it is no part of what is pasted.
script = "".join(f"echo @@{n}@@\n" + "\n".join(block) + "\n" for n, block in enumerate(blocks))
pasted = run(["bash", "-c", script], cwd=here, env=env, stdin=subprocess.DEVNULL)
print(pasted.stdout)
# unzip given a pattern ends with its count of archives on standard error, which is no fault.
said = re.sub(r"^\d+ archives were successfully processed\.$", "", pasted.stderr, flags=re.M).strip()
if pasted.returncode != 0 or said:
    fail(f"the blocks, pasted, end with {pasted.returncode}: {said}")
outputs = re.split(r"^@@\d+@@\n", pasted.stdout, flags=re.M)[1:]
if len(outputs) != len(blocks):
    fail("the blocks did not all run")
for block, output in zip(blocks, outputs):
    text = "\n".join(block)
    if text.startswith("if quorvel_split") and output.splitlines()[-1:] != ["split"]:
        fail("the recipe's example does not say split:\n" + output)
    if "tr -d" in text and not text.startswith("quorvel_split()") and ("Processing internal files:" in output or "\r" in output or
                            "Building Chunk: NUMBERSC.ZIP" not in output):
        fail("the filter leaves progress lines or CRs, or drops the messages:\n" + output)


def expect_files(directory, present, absent):
    for name in present:
        if not os.path.isfile(os.path.join(directory, name)):
            fail("missing after the examples: " + os.path.join(directory, name))
    for name in absent:
        if os.path.exists(os.path.join(directory, name)):
            fail("still there after the examples: " + os.path.join(directory, name))


def chunks(directory, stem):
    return sorted(n for n in os.listdir(directory) if re.fullmatch(stem + "[A-Z]\\.ZIP", n))


for directory, stem, limit, count, kept in [
        (here, "NUMBERS", 12000, 3, "numbers.zip"),
        (here, "PHOTOS", 1440000, 3, None),
        (os.path.join(work, "incoming"), "KILO", 1200, 4, "kilo.zip"),
        (os.path.join(here, "data"), "FROMDAD", 720000, 2, None)]:
    made = chunks(directory, stem)
    if len(made) != count:
        fail(f"{stem}: {len(made)} chunks, not {count}")
    for name in made:
        path = os.path.join(directory, name)
        if os.path.getsize(path) > limit:
            fail(f"{path} is larger than {limit}")
        if run(["unzip", "-tqq", path]).returncode != 0:
            fail(f"{path} does not test clean")
    expect_files(directory, [kept] if kept else [],
                 [] if kept else [stem.lower() + ".zip"])

# The chunks made in another folder, what a dry run printed, the files got back from the
# chunks and the chunks joined again: each as the archive holds it.
made = chunks(os.path.join(here, "chunks"), "NUMBERS")
if len(made) != 3:
    fail(f"-o chunks: {len(made)} chunks, not 3")
for block, output in zip(blocks, outputs):
    if "\n".join(block).startswith("quorvel -n") and (
            "Planned chunk: PHOTOSA.ZIP, " not in output or "Nothing was written." not in output):
        fail("the dry run does not name the chunks:\n" + output)
with zipfile.ZipFile(os.path.join(here, "numbers.zip")) as original:
    for info in original.infolist():
        restored = os.path.join(here, "restored", info.filename)
        if not os.path.isfile(restored) or open(restored, "rb").read() != original.read(info):
            fail("not got back from the chunks as the archive holds it: " + info.filename)
    joined_path = os.path.join(here, "numbers-again.zip")
    if shutil.which("zipmerge", path=env["PATH"]):
        if not os.path.isfile(joined_path):
            fail("the chunks were not joined into numbers-again.zip")
        else:
            with zipfile.ZipFile(joined_path) as joined:
                if sorted((i.filename, joined.read(i)) for i in joined.infolist()) != sorted(
                        (i.filename, original.read(i)) for i in original.infolist()):
                    fail("the joined archive does not hold the archive's entries")

# A plain script that stops at the first failed command stops at every failure of a split,
# and goes on after a split.
naive = 'set -euo pipefail; quorvel "$1" "$2" keep > split.log; echo "split ok"'
failing = [("nubmers", "12000", "a mistyped name"), ("numbers", "10MiB", "10MiB"),
           ("numbers", "100000", "a size above the archive's"), ("guava.jar", "4000", "a .jar"),
           ("noise", "12000", "no ZIP"), ("many", "2000", "more than 26 chunks"),
           ("12000", "numbers", "swapped arguments"), ("numbers", "500", "an entry too large")]
for name, size, why in failing + [("numbers", "12000", None)]:
    ran = run(["bash", "-c", naive, "bash", name, size], cwd=here, env=env,
              stdin=subprocess.DEVNULL)
    if ("split ok" in ran.stdout) != (why is None) or (ran.returncode == 0) != (why is None):
        fail(f"a set -e script on {why or 'a split'} ends with {ran.returncode}: {ran.stdout}")

# The recipe's function tells each outcome by its status alone, and the shell goes on.
recipe = "\n".join(next(b for b in blocks if b and b[0].startswith("quorvel_split()")))
cases = [("missing.zip 12000", 3), ("numbers.zip", 2), ("numbers.zip 100000 keep", 4),
         ("many.zip 2000 keep", 3), ("left.zip 2000 keep", 1), ("numbers.zip 12000 keep", 0)]
calls = "".join(f'quorvel_split {args} >/dev/null 2>&1; echo "$?"\n' for args, _ in cases)
result = run(["bash", "-c", recipe + "\n" + calls + "echo still here"], cwd=here, env=env,
             stdin=subprocess.DEVNULL)
codes = result.stdout.split()
for (args, status), code in zip(cases, codes):
    if code != str(status):
        fail(f"quorvel_split {args} returns {code}, not {status}")
if codes[-2:] != ["still", "here"] or len(codes) != len(cases) + 2:
    fail("the recipe's function ends the shell: " + result.stdout + result.stderr)

# A declined space warning: a disk of 128 KiB holds the archive but not its chunks besides.
disk = os.path.join(work, "disk")
os.mkdir(disk)
declined = run(["unshare", "--mount", "--propagation", "private", "bash", "-c",
                'mount -t tmpfs -o size=128k tmpfs "$1" || exit 77\n'
                'cp "$2" "$1/" && cd "$1" && eval "$3" && quorvel_split big.zip 12000 keep\n'
                'echo "returned $?"; ls', "bash", disk, os.path.join(work, "big.zip"), recipe],
               env=env, stdin=subprocess.DEVNULL)
if declined.returncode == 77 or "returned" not in declined.stdout:
    print("no small disk here (needs root and a private mount): the declined warning is not run: "
          + declined.stderr.strip())
else:
    if "WARNING" not in declined.stdout or "returned 5" not in declined.stdout:
        fail("a declined warning is not a failure to the recipe:\n" + declined.stdout)
    if "BIGA.ZIP" in declined.stdout:
        fail("a chunk was made after the warning was declined")

if failures:
    print(f"{len(failures)} failure(s); the work is kept in {work}")
    sys.exit(1)
shutil.rmtree(work)
print("the manual page is clean, and its commands work as pasted")
