"""Start-to-loaded time and memory of the program, over several runs.

Run under sandbox.py (scripts/measure_startup.sh does). Each run starts the
plain program (no driver) in a fresh HOME on a copy of the page that, on the
window's load event, asks the bridge to open a probe address; a fake browser
notes when it arrives. After a short settle, RSS and PSS are summed over
every process of that run (the program and WebKit's web and network
processes), then the run is ended.

    measure_startup.py BINARY RESOURCES [RUNS]
"""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from quorvel_e2e import app_env, new_home

PROBE = "https://probe.invalid/loaded"


def page_copy(resources):
    folder = tempfile.mkdtemp(prefix="page-", dir=os.environ.get("QUORVEL_E2E_ROOT"))
    for name in os.listdir(resources):
        src = os.path.join(resources, name)
        if os.path.isfile(src):
            shutil.copy(src, folder)
    with open(os.path.join(folder, "probe.js"), "w") as f:
        f.write("window.addEventListener('load', () => window.Api.abrir_link_externo('%s'));\n" % PROBE)
    index = os.path.join(folder, "index.html")
    with open(index) as f:
        html = f.read()
    with open(index, "w") as f:
        f.write(html.replace("</head>", '<script src="probe.js" defer></script>\n</head>', 1))
    return folder


def fake_browser(home):
    log = os.path.join(home, "probe.log")
    script = os.path.join(home, "probe-browser.sh")
    with open(script, "w") as f:
        f.write('#!/bin/sh\necho "$(date +%s.%N) $1" >> ' + log + "\n")
    os.chmod(script, 0o755)
    apps = os.path.join(home, ".local", "share", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "probe-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Probe\nExec=%s %%u\n"
                "MimeType=x-scheme-handler/https;\nNoDisplay=true\n" % script)
    with open(os.path.join(home, ".config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=probe-browser.desktop\n")
    return log


def processes_of_run(tag):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"QUORVEL_MEASURE_RUN={tag}".encode() not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
            found.append((int(entry), name))
        except OSError:
            continue
    return found


def memory_kib(pid):
    rss = pss = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Rss:"):
                rss = int(line.split()[1])
            elif line.startswith("Pss:"):
                pss = int(line.split()[1])
    return rss, pss


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def one_run(binary, page, tag, settle):
    home = new_home()
    log = fake_browser(home)
    env = app_env(home, {"QUORVEL_MEASURE_RUN": tag})
    start = time.time()
    app = subprocess.Popen([binary], cwd=page, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    banner = []

    def read_banner():
        if app.stdout.readline():
            banner.append(time.time() - start)
        app.stdout.read()

    threading.Thread(target=read_banner, daemon=True).start()
    loaded = None
    cpu = 0.0
    deadline = time.monotonic() + 30
    while loaded is None and time.monotonic() < deadline:
        try:
            with open(log) as f:
                line = f.readline().split()
            if len(line) == 2 and line[1] == PROBE:
                loaded = float(line[0]) - start
        except FileNotFoundError:
            pass
        time.sleep(0.005)
    # CPU time the program's processes used until then: tells a slow machine
    # from a start-up that waits on something.
    for pid, name in processes_of_run(tag):
        try:
            cpu += cpu_seconds(pid)
        except OSError:
            pass
    time.sleep(settle)
    per_name = {}
    for pid, name in processes_of_run(tag):
        if name.startswith("probe-browser") or name in ("sh", "date"):
            continue
        try:
            rss, pss = memory_kib(pid)
        except OSError:
            continue
        old = per_name.get(name, (0, 0))
        per_name[name] = (old[0] + rss, old[1] + pss)
    stop_run(app, tag)
    return loaded, banner[0] if banner else None, cpu, per_name


def stop_run(app, tag):
    """Ends the program and whatever of its run is left (web processes)."""
    app.send_signal(signal.SIGTERM)
    try:
        app.wait(10)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()
    for pid, _ in processes_of_run(tag):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def main():
    binary = os.path.abspath(sys.argv[1])
    page = page_copy(os.path.abspath(sys.argv[2]))
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    times, rss_totals, pss_totals = [], [], []
    print(f"{'run':>3} {'banner ms':>9} {'loaded ms':>10} {'CPU ms':>7} {'RSS MB':>8} {'PSS MB':>8}  per process (RSS/PSS MB)")
    for i in range(runs):
        loaded, banner, cpu, per_name = one_run(binary, page, f"m{os.getpid()}-{i}", settle=2.0)
        rss = sum(v[0] for v in per_name.values()) / 1024
        pss = sum(v[1] for v in per_name.values()) / 1024
        detail = ", ".join(f"{n} {v[0] / 1024:.0f}/{v[1] / 1024:.0f}" for n, v in sorted(per_name.items()))
        shown = f"{loaded * 1000:10.0f}" if loaded is not None else f"{'timeout':>10}"
        shown_banner = f"{banner * 1000:9.0f}" if banner is not None else f"{'-':>9}"
        print(f"{i + 1:>3} {shown_banner} {shown} {cpu * 1000:7.0f} {rss:8.0f} {pss:8.0f}  {detail}", flush=True)
        if loaded is not None:
            times.append(loaded * 1000)
        rss_totals.append(rss)
        pss_totals.append(pss)
    if times:
        print(f"median: loaded {statistics.median(times):.0f} ms (min {min(times):.0f}, max {max(times):.0f}); "
              f"RSS {statistics.median(rss_totals):.0f} MB; PSS {statistics.median(pss_totals):.0f} MB")
    return 0 if len(times) == runs else 1


if __name__ == "__main__":
    sys.exit(main())
