#!/usr/bin/env python3
"""Whole-process speed of the command-line tools against plain Python.

    python3 bench/whole_process.py [--build build] [--runs 5]

Runs, as whole processes on the same input and in the same run:
  - quorvel-json against CPython's json.loads + json.dumps on twitter.json
    written 100 times over in one array (about 63 MB);
  - quorvel-cards against bench/cards_reference.py (the card rules in plain
    Python) on a service body of about 10 MB.
Each program reads the input on standard input, both ways a user gives it:
the file itself (`tool < file`) and through a pipe (`cat file | tool`, the
whole command timed), and writes to a file; the outputs of both sides must
be byte for byte the same. Prints, per program and way, the median wall
time (of the whole command), the program's own CPU time and peak memory
over the runs, and the ratios, a file against a file and a pipe against a
pipe. Wall times mean something only on an otherwise idle machine: the load
average is printed before and after, and CPU times are shown beside them.
"""

import argparse
import filecmp
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def make_inputs(testdata, folder):
    twitter = open(os.path.join(testdata, "twitter.json"), "rb").read()
    big = os.path.join(folder, "twitter_x100.json")
    with open(big, "wb") as f:
        f.write(b"[" + b", ".join([twitter] * 100) + b"]")
    del twitter
    # A service page of posts made from twitter.json (with quoted posts),
    # its first post also pinned, repeated up to about 10 MB.
    page = json.load(open(os.path.join(testdata, "timeline_twitter_rtquoted.json"), encoding="utf-8"))
    posts = page["timeline"]
    one = len(json.dumps(posts, ensure_ascii=False).encode())
    body = {"pinned": posts[0], "timeline": posts * max(1, 10_000_000 // one)}
    cards_body = os.path.join(folder, "body_10mb.json")
    with open(cards_body, "w", encoding="utf-8") as f:
        json.dump(body, f, ensure_ascii=False)


def run(command, input_path, output_path, piped):
    """Wall seconds of the whole command, and CPU seconds and peak resident
    bytes of the program, for one run."""
    with open(input_path, "rb") as source, open(output_path, "wb") as stdout:
        start = time.perf_counter()
        if piped:
            cat = subprocess.Popen(["cat", input_path], stdout=subprocess.PIPE)
            process = subprocess.Popen(command, stdin=cat.stdout, stdout=stdout)
            cat.stdout.close()
        else:
            process = subprocess.Popen(command, stdin=source, stdout=stdout)
        _, status, usage = os.wait4(process.pid, 0)
        if piped and cat.wait() != 0:
            sys.exit("cat failed")
        wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{' '.join(command)} failed with status {status}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024


def measure(name, command, input_path, folder, runs, piped):
    name += " (pipe)" if piped else " (file)"
    output = os.path.join(folder, name.replace(" ", "_") + ".out")
    results = [run(command, input_path, output, piped) for _ in range(runs)]
    wall = statistics.median(r[0] for r in results)
    cpu = statistics.median(r[1] for r in results)
    peak = max(r[2] for r in results)
    print(f"  {name:<29} wall {wall * 1000:8.0f} ms   cpu {cpu * 1000:8.0f} ms   peak {peak / 1e6:7.1f} MB")
    return {"wall": wall, "cpu": cpu, "peak": peak, "output": output}


def compare(title, ours, reference, input_path):
    size = os.path.getsize(input_path)
    if not filecmp.cmp(ours["output"], reference["output"], shallow=False):
        sys.exit(f"{title}: the outputs differ")
    print(f"  same output; {title}: {reference['wall'] / ours['wall']:.1f}x wall, "
          f"{reference['cpu'] / ours['cpu']:.1f}x cpu; {size / ours['wall'] / 1e6:.0f} MB/s; "
          f"peak memory {ours['peak'] / size:.2f}x the input")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--make-inputs":
        make_inputs(sys.argv[2], sys.argv[3])
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the build folder (default: build)")
    parser.add_argument("--runs", type=int, default=5, help="runs of each program (default: 5)")
    args = parser.parse_args()
    tools = os.path.join(args.build, "tools")
    testdata = os.path.join(args.build, "testdata")
    python = sys.executable
    print(f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    with tempfile.TemporaryDirectory() as folder:
        # Made by another process: a child's peak memory counts the memory
        # its parent had when it started it.
        subprocess.run([python, os.path.abspath(__file__), "--make-inputs", testdata, folder], check=True)
        big = os.path.join(folder, "twitter_x100.json")
        cards_body = os.path.join(folder, "body_10mb.json")
        print(f"JSON document: {os.path.getsize(big) / 1e6:.1f} MB")
        for piped in (False, True):
            ours = measure("quorvel-json", [os.path.join(tools, "quorvel-json")], big, folder, args.runs, piped)
            reference = measure("python json", [python, "-c", "import json, sys; "
                                "sys.stdout.write(json.dumps(json.loads(sys.stdin.buffer.read())))"],
                                big, folder, args.runs, piped)
            compare("quorvel-json against CPython" + (", through a pipe" if piped else ""), ours, reference, big)
        print(f"service body: {os.path.getsize(cards_body) / 1e6:.1f} MB")
        for piped in (False, True):
            ours = measure("quorvel-cards", [os.path.join(tools, "quorvel-cards"), "--term", "@exemplo"],
                           cards_body, folder, args.runs, piped)
            reference = measure("python card rules", [python, os.path.join(HERE, "cards_reference.py"),
                                                      "--term", "@exemplo"], cards_body, folder, args.runs, piped)
            compare("quorvel-cards against the Python card rules" + (", through a pipe" if piped else ""),
                    ours, reference, cards_body)
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
