#!/usr/bin/env python3
"""Builds the .deb from a configured and built tree, then checks it the way a
user meets it: the files it installs, the menu entry, lintian, and the
installed program started from an unrelated working directory.

  check_package.py --build-dir B --source-dir S --version V

The package is unpacked into a scratch root (dpkg -x). With CI=true, as root,
and no quorvel package already on the machine, it is also installed with
dpkg -i and removed again afterwards. The installed program runs in the
end-to-end sandbox (tests/e2e/sandbox.py): its own network namespace, display,
session bus and a temporary HOME. The package and the scratch root live in one
temporary directory, removed at the end.
"""

import argparse
import glob
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

RUNTIME_PACKAGES = ["libwebkit2gtk-4.1-0", "libsecret-1-0", "libcurl4", "libsqlite3-0"]
MAINTAINER_SCRIPTS = ["preinst", "postinst", "prerm", "postrm", "config"]

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, text=True, capture_output=True, **kw).stdout


# --- the package file --------------------------------------------------------

def build_deb(build_dir, out_dir):
    subprocess.run(["cpack", "-G", "DEB", "-B", out_dir, "--config", "CPackConfig.cmake"],
                   cwd=build_dir, check=True, stdout=subprocess.DEVNULL)
    debs = glob.glob(os.path.join(out_dir, "*.deb"))
    if len(debs) != 1:
        raise SystemExit(f"expected one .deb in {out_dir}, found {debs}")
    return debs[0]


def check_control(deb, version):
    fields = {}
    for line in run(["dpkg-deb", "-f", deb]).splitlines():
        if line and not line[0].isspace() and ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    check(fields.get("Package") == "quorvel", "package is named quorvel")
    check(fields.get("Version") == version, f"version is {version}")
    depends = [d.split()[0] for d in fields.get("Depends", "").split(",") if d.strip()]
    missing = [p for p in RUNTIME_PACKAGES if p not in depends]
    check(not missing, f"depends on the runtime libraries (missing {missing} in {depends})")
    # Nothing runs at install time, so nothing can touch a user's home.
    listing = run(["sh", "-c", 'dpkg-deb --ctrl-tarfile "$1" | tar -t', "sh", deb]).split()
    scripts = [n for n in listing if os.path.basename(n) in MAINTAINER_SCRIPTS]
    check(not scripts, f"no maintainer scripts (found {scripts})")
    paths = run(["sh", "-c", 'dpkg-deb --fsys-tarfile "$1" | tar -t', "sh", deb]).split()
    stray = [p for p in paths if p not in ("./", "./usr/") and not p.startswith("./usr/")]
    check(not stray, f"installs nothing outside /usr (found {stray})")


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def png_size(path):
    head = read_bytes(path) or b""
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def read_desktop_entry(path):
    entry, section = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line
            elif section == "[Desktop Entry]" and "=" in line:
                key, value = line.split("=", 1)
                entry[key] = value
    return entry


def check_tree(root, source_dir):
    usr = os.path.join(root, "usr")
    exe = os.path.join(usr, "bin", "quorvel")
    check(os.path.isfile(exe) and os.access(exe, os.X_OK), "usr/bin/quorvel is an executable")

    # Every file of the page ships, byte for byte, whatever the page grows.
    resources = os.path.join(source_dir, "resources")
    share = os.path.join(usr, "share", "quorvel")
    missing = []
    for dirpath, _, files in os.walk(resources):
        for name in files:
            rel = os.path.relpath(os.path.join(dirpath, name), resources)
            if read_bytes(os.path.join(share, rel)) != read_bytes(os.path.join(resources, rel)):
                missing.append(rel)
    check(os.path.isfile(os.path.join(share, "index.html")), "usr/share/quorvel/index.html exists")
    check(not missing, f"every file of resources/ is installed unchanged (not: {missing})")

    desktop = os.path.join(usr, "share", "applications", "quorvel.desktop")
    if check(os.path.isfile(desktop), "menu entry installed"):
        result = subprocess.run(["desktop-file-validate", desktop], text=True, capture_output=True)
        check(result.returncode == 0 and not result.stdout.strip(),
              f"desktop-file-validate accepts the entry {result.stdout.strip()}")
        entry = read_desktop_entry(desktop)
        check(entry.get("Exec", "").split()[:1] == ["quorvel"], "entry starts quorvel from PATH")
        categories = entry.get("Categories", "").split(";")
        check("Network" in categories and "News" in categories, "entry is in Network;News;")
        icon = entry.get("Icon", "")
        hicolor = os.path.join(usr, "share", "icons", "hicolor")
        check(os.path.isfile(os.path.join(hicolor, "scalable", "apps", icon + ".svg")),
              f"scalable icon {icon}.svg installed")
        check(png_size(os.path.join(hicolor, "256x256", "apps", icon + ".png")) == (256, 256),
              f"256x256 icon {icon}.png installed and 256 px square")
    check(os.path.isfile(os.path.join(usr, "share", "doc", "quorvel", "copyright")),
          "copyright file installed")

    # What software centres show: valid AppStream metadata, naming the menu
    # entry the package installs.
    metainfo = glob.glob(os.path.join(usr, "share", "metainfo", "*.metainfo.xml"))
    if check(len(metainfo) == 1, f"one AppStream file in share/metainfo (found {metainfo})"):
        result = subprocess.run(["appstreamcli", "validate", "--no-net", "--explain", metainfo[0]],
                                text=True, capture_output=True)
        check(result.returncode == 0, "appstreamcli validate --no-net passes " + result.stdout.strip())
        with open(metainfo[0], encoding="utf-8") as f:
            text = f.read()
        check('<launchable type="desktop-id">quorvel.desktop</launchable>' in text,
              "the metadata launches the installed menu entry")


def check_lintian(deb):
    cmd = ["lintian", "--no-tag-display-limit"]
    if os.geteuid() == 0:
        cmd.append("--allow-root")
    result = subprocess.run(cmd + [deb], text=True, capture_output=True)
    report = result.stdout + result.stderr
    errors = [l for l in report.splitlines() if l.startswith("E:")]
    warnings = [l for l in report.splitlines() if l.startswith("W:")]
    for line in warnings:
        print("     " + line)
    # Lintian exits non-zero for errors and for its own failures alike.
    ok = result.returncode == 0 and not errors
    detail = "" if ok else "".join("\n     " + l for l in errors or report.splitlines()[-5:])
    check(ok, f"lintian reports no errors (exit {result.returncode}){detail}")


# --- starting the installed program ------------------------------------------

def start_installed(e2e_dir, prefix, label):
    """Starts the copy under prefix through WebDriver in the end-to-end
    sandbox (own network namespace, display, session bus, temporary HOME)."""
    env = dict(os.environ, PYTHONPATH=e2e_dir, PYTHONDONTWRITEBYTECODE="1")
    here = os.path.dirname(os.path.abspath(__file__))
    sandbox = subprocess.Popen(
        [sys.executable, os.path.join(e2e_dir, "sandbox.py"), "--",
         sys.executable, os.path.join(here, "run_installed.py"), prefix, label],
        env=env, cwd=e2e_dir)
    try:
        status = sandbox.wait(timeout=180)
    except subprocess.TimeoutExpired:
        # The sandbox ends everything it started when interrupted.
        sandbox.send_signal(signal.SIGINT)
        status = sandbox.wait()
        print(f"     {label}: gave up after 180 s", flush=True)
    check(status == 0, f"{label}: the installed program runs its page")


# --- dpkg -i / -r (CI only) --------------------------------------------------

def is_installed(name):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", name],
                            text=True, capture_output=True)
    return result.returncode == 0 and result.stdout.endswith(" installed")


def install_cycle(deb, work, e2e_dir):
    home = os.path.join(work, "dpkg-home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home)
    try:
        result = subprocess.run(["dpkg", "-i", deb], env=env, text=True, capture_output=True)
        failed = result.returncode != 0
        if not check(not failed, "dpkg -i accepts the package" + (result.stderr[-500:] if failed else "")):
            return
        listed = run(["dpkg", "-L", "quorvel"]).split()
        check("/usr/bin/quorvel" in listed and "/usr/share/quorvel/index.html" in listed,
              "dpkg -i installed the program and its page")
        check(os.listdir(home) == [], "installing wrote nothing into HOME")
        start_installed(e2e_dir, "/usr", "dpkg-installed")
    finally:
        # Also after a failed install, which leaves the package unconfigured.
        subprocess.run(["dpkg", "-r", "quorvel"], env=env, capture_output=True)
    check(not os.path.exists("/usr/bin/quorvel") and not os.path.exists("/usr/share/quorvel"),
          "dpkg -r removed it again")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="quorvel-package-")
    try:
        e2e_dir = os.path.join(args.source_dir, "tests", "e2e")
        deb = build_deb(args.build_dir, os.path.join(work, "out"))
        print("built " + os.path.basename(deb), flush=True)
        check_control(deb, args.version)
        root = os.path.join(work, "root")
        run(["dpkg", "-x", deb, root])
        check_tree(root, args.source_dir)
        check_lintian(deb)
        start_installed(e2e_dir, os.path.join(root, "usr"), "unpacked")
        if os.environ.get("CI") == "true" and os.geteuid() == 0:
            if is_installed("quorvel"):
                print("skip dpkg -i: a quorvel package is already installed here", flush=True)
            else:
                install_cycle(deb, work, e2e_dir)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(failures)} failed" if failures else "all package checks passed", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
