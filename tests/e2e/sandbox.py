#!/usr/bin/python3
"""Runs one command in a sandbox for end-to-end tests of the real program.

    sandbox.py [--keep] -- COMMAND [ARG...]

The command runs:
  * in a network namespace of its own with only loopback up (127.0.0.1 and
    192.0.2.1, the second so that GLib's resolver works), so nothing leaves
    the machine;
  * with a fresh HOME and XDG folders under a temporary root, and no proxy
    variables;
  * on an Xvfb display (DISPLAY set), inside dbus-run-session, with
    gnome-keyring's secret service running and its login keyring unlocked
    (password in QUORVEL_E2E_KEYRING_PASSWORD).

Every process started under the sandbox carries QUORVEL_E2E_MARKER in its
environment; when the command ends, whatever still carries it (accessibility
daemons, a keyring daemon, a program a test left behind) is ended by pid and
reaped. The exit status is the command's. --keep leaves the temporary root in
place and prints its path.
"""

import ctypes
import os
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time

MARKER = "QUORVEL_E2E_MARKER"
PR_SET_CHILD_SUBREAPER = 36
KEYRING_PASSWORD = "quorvel-e2e-keyring"


def processes_with_marker(value):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        if pid == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if f"{MARKER}={value}".encode() in environ:
            found.append(pid)
    return found


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_marked_processes(value):
    """SIGTERM, a short grace, then SIGKILL for whatever is left; reaps."""
    for sig, grace in ((signal.SIGTERM, 2.0), (signal.SIGKILL, 2.0)):
        pids = processes_with_marker(value)
        if not pids:
            break
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            reap()
            if not processes_with_marker(value):
                break
            time.sleep(0.05)
    reap()


def start_xvfb(env):
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    deadline = time.monotonic() + 15
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_fd, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_fd)
    if not number.strip():
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number.decode().strip()


def inside(args, keep):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "addr", "add", "192.0.2.1/32", "dev", "lo"], check=True)
    # Orphans of the command (daemons that double-fork) become our children,
    # so they can be reaped instead of lingering as zombies.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    root = tempfile.mkdtemp(prefix="quorvel-e2e-")
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy")
           and not k.startswith(("DBUS_", "XDG_", "WAYLAND_")) and k not in ("DISPLAY", "XAUTHORITY")}
    home = os.path.join(root, "home")
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": os.path.join(root, "run"),
        "NO_AT_BRIDGE": "1",
        "LANG": "C.UTF-8",
        "QUORVEL_E2E_ROOT": root,
        "QUORVEL_E2E_KEYRING_PASSWORD": KEYRING_PASSWORD,
    })
    for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
        os.makedirs(env[key], exist_ok=True)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)

    status = 1
    try:
        xvfb, display = start_xvfb(env)
        env["DISPLAY"] = display
        unlock = ('printf %s "$QUORVEL_E2E_KEYRING_PASSWORD" | '
                  'gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null; exec "$@"')
        command = ["dbus-run-session", "--", "sh", "-c", unlock, "sh"] + args
        status = subprocess.run(command, env=env).returncode
        xvfb.terminate()
    finally:
        end_marked_processes(os.environ[MARKER])
        if keep:
            print(f"sandbox root kept: {root}", file=sys.stderr)
        else:
            shutil.rmtree(root, ignore_errors=True)
    return status


def main():
    argv = sys.argv[1:]
    keep = False
    while argv and argv[0] != "--":
        if argv[0] == "--keep":
            keep = True
        else:
            sys.exit(f"usage: {sys.argv[0]} [--keep] -- COMMAND [ARG...]")
        argv = argv[1:]
    args = argv[1:]
    if not args:
        sys.exit(f"usage: {sys.argv[0]} [--keep] -- COMMAND [ARG...]")

    if os.environ.get("QUORVEL_E2E_INSIDE") == "1":
        sys.exit(inside(args, keep))

    marker = secrets.token_hex(8)
    env = dict(os.environ, **{MARKER: marker, "QUORVEL_E2E_INSIDE": "1"})
    unshare = ["unshare", "--net"]
    if os.geteuid() != 0:
        unshare = ["unshare", "--user", "--map-root-user", "--net"]
    child = subprocess.Popen(unshare + [sys.executable, os.path.abspath(__file__)]
                             + (["--keep"] if keep else []) + ["--"] + args, env=env)
    try:
        status = child.wait()
    except KeyboardInterrupt:
        child.send_signal(signal.SIGINT)
        status = child.wait()
    # The inner runner ends everything it can see; this catches what outlived
    # a runner that was itself killed.
    end_marked_processes(marker)
    sys.exit(status)


if __name__ == "__main__":
    main()
