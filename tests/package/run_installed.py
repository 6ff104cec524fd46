#!/usr/bin/python3
"""Starts an installed copy of the program and checks that it works from
anywhere: run under tests/e2e/sandbox.py, with the end-to-end harness on
PYTHONPATH.

    run_installed.py PREFIX LABEL

PREFIX is where the package put its files (/usr, or usr/ of a scratch root).
The program is started through WebKitWebDriver from an unrelated working
directory that holds a decoy index.html: an installed copy must load its own
page from PREFIX/share/quorvel, not the one next to it.
"""

import os
import sys
import tempfile

prefix = os.path.abspath(sys.argv[1])
os.environ["QUORVEL_BINARY"] = os.path.join(prefix, "bin", "quorvel")
import quorvel_e2e as e2e  # noqa: E402  (reads QUORVEL_BINARY)

DECOY = "<!doctype html><title>decoy</title><p>not the installed page</p>\n"

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def main():
    home = e2e.new_home()
    cwd = tempfile.mkdtemp(prefix="elsewhere-", dir=os.environ.get("QUORVEL_E2E_ROOT"))
    with open(os.path.join(cwd, "index.html"), "w") as f:
        f.write(DECOY)
    page = "file://" + os.path.join(prefix, "share", "quorvel", "index.html")
    label = sys.argv[2]
    try:
        app = e2e.start_app(home=home, cwd=cwd)
    except Exception as error:  # the harness reports a page that never loaded
        check(False, f"{label}: page loads and window.Api is ready ({error})")
        return 1
    with app:
        url = app.session.url()
        check(url == page, f"{label}: loads {page} (got {url})")
        check(app.call("obter_tema") == (True, "dark"), f"{label}: the page reaches the bridge")
        check(e2e.BANNER in app.stdout_lines(),
              f"{label}: banner printed (stdout {app.stdout_lines()}, stderr {app.stderr_text()[-300:]!r})")
        check(os.path.isfile(app.db_path), f"{label}: database made under the test HOME")
        check(sorted(os.listdir(cwd)) == ["index.html"], f"{label}: nothing written to the working directory")
        check(app.close() == 0, f"{label}: closing the window ends the program with status 0")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
