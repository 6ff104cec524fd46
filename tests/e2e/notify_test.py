"""Desktop notifications from the real program: the page's call reaches the
desktop's notification server (the test kit's stand-in on the sandbox's
session bus), and a click on the notification reaches the page. Run under
sandbox.py (see quorvel_e2e.py)."""

import os
import re
import subprocess
import time
import unittest

from quorvel_e2e import FakeNotifications, artifacts_dir, new_home, start_app

# What the page's mostrarColuna would be given, kept for the test.
RECORD_SHOWN = "window.__shown = []; window.mostrarColuna = (a) => { window.__shown.push(a); };"


def top_window():
    """The title of the top-most window on the screen (no window manager
    runs: the program's window is a child of the root)."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, check=True).stdout
    for line in tree.splitlines():
        m = re.match(r'\s+0x[0-9a-f]+ "(.*)": ', line)
        if m:
            return m.group(1)
    return None


def wait_for_top(title, timeout=10.0):
    deadline = time.monotonic() + timeout
    while top_window() != title and time.monotonic() < deadline:
        time.sleep(0.05)
    return top_window()


def cover_the_screen():
    """Another program's window over the whole screen, on top."""
    cover = subprocess.Popen(["xmessage", "-title", "cover", "-geometry", "1600x1000+0+0", "cover"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for_top("cover")
    return cover


class Notifications(unittest.TestCase):
    def setUp(self):
        self.home = new_home()
        self.service = FakeNotifications(self.home)
        self.addCleanup(self.service.stop)
        self.app = start_app(home=self.home)
        self.addCleanup(self.app.stop)
        self.s = self.app.session

    def notify(self, column, title, text):
        return self.app.call("notificar_novas_postagens", column, title, text)

    def test_the_page_notifies_and_a_click_shows_the_column(self):
        self.s.execute(RECORD_SHOWN)
        self.assertEqual(self.notify("q1", "nasa: 3 new posts", "Liftoff <b>at</b> 5 & counting"), (True, True))
        self.assertEqual(self.notify("q2", "rust: 1 new post", "x"), (True, True))
        self.assertEqual(self.notify("q1", "nasa: 2 new posts", "y" * 1000), (True, True))
        first, other, later = self.service.calls()
        self.assertEqual((first["app_name"], first["summary"], first["replaces_id"]), ("Quorvel", "nasa: 3 new posts", 0))
        self.assertEqual(first["body"], "Liftoff &lt;b&gt;at&lt;/b&gt; 5 &amp; counting")
        self.assertEqual(first["actions"][0], "default")
        self.assertEqual(first["hints"].get("desktop-entry"), "quorvel")
        self.assertEqual(other["replaces_id"], 0)
        self.assertEqual(later["replaces_id"], first["id"])
        self.assertEqual(len(later["body"]), 300)

        cover = cover_the_screen()
        self.addCleanup(lambda: (cover.kill(), cover.wait()))
        self.assertEqual(top_window(), "cover")
        self.service.click(later["id"], "startup_TIME0")
        self.s.wait("return window.__shown.length > 0")
        self.assertEqual(self.s.execute("return window.__shown"), [{"id_coluna": "q1"}])
        # The click raised the program's window over the other one.
        self.assertEqual(wait_for_top("Quorvel Enterprise Pro"), "Quorvel Enterprise Pro")
        self.app.save_screenshot("notify-after-click.png")
        # A dismissed notification is gone: its column's next one is new.
        self.service.dismiss(later["id"])
        self.service.click(later["id"])
        self.service.click(other["id"])
        self.s.wait("return window.__shown.length > 1")
        self.assertEqual(self.s.execute("return window.__shown"), [{"id_coluna": "q1"}, {"id_coluna": "q2"}])

    def test_no_notification_service_fails_the_call_with_a_clear_message(self):
        self.service.stop()
        ok, error = self.notify("q1", "nasa: 3 new posts", "x")
        self.assertFalse(ok)
        self.assertEqual(error, "notificar_novas_postagens: notifications: the desktop has no notification service")
        # The page and the bridge go on.
        self.assertEqual(self.app.call("obter_tema"), (True, "dark"))


if __name__ == "__main__":
    os.makedirs(artifacts_dir(), exist_ok=True)
    unittest.main(verbosity=2)
