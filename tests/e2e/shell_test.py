"""The program as a user meets it: start-up, the window, the page bridge and
its defences. Run under sandbox.py (see quorvel_e2e.py)."""

import os
import re
import shutil
import sqlite3
import subprocess
import time
import unittest

from quorvel_e2e import BANNER, FakeBrowser, binary, new_home, resources, run_plain, start_app

TABLES = {
    "configuracoes": "CREATE TABLE configuracoes (chave TEXT PRIMARY KEY, valor TEXT)",
    "colunas": "CREATE TABLE colunas (id TEXT PRIMARY KEY, titulo TEXT NOT NULL, "
               "eh_pesquisa INTEGER NOT NULL, cache_dados TEXT)",
}

QUOTED_CARD = {
    "id": "1", "name": "Exemplo", "handle": "@exemplo", "avatar": "data:image/gif;base64,R0lGODlhAQABAAAAACw=",
    "text": 'Texto &lt;b&gt;escapado&lt;/b&gt;<div class="mt-2 p-2 rounded border border-white/10 bg-white/5 '
            'text-[11px] leading-tight"><div class="flex items-center gap-1 font-bold text-white opacity-80 '
            'mb-0.5">Citado <span class="text-gray-500 font-normal">@citado</span></div>'
            '<div class="text-gray-400">O post citado</div></div>',
    "midia_url": None, "link_post": "https://x.com/exemplo/status/1", "time": "10:00",
    "replies": "1", "rts": "2", "likes": "3",
}


def x_window(title):
    """(width, height) of the top-level X window with that exact title, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True).stdout
    for line in tree.splitlines():
        m = re.search(r'"(.*)": \(.*\)\s+(\d+)x(\d+)\+', line)
        if m and m.group(1) == title:
            return int(m.group(2)), int(m.group(3))
    return None


class RunningProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = new_home()
        cls.browser = FakeBrowser(cls.home)
        cls.app = start_app(home=cls.home, extra_env=cls.browser.env())
        cls.page_url = cls.app.session.url()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()

    def test_1_banner_database_and_window(self):
        self.assertEqual(self.app.stdout_lines()[0], BANNER)
        schema = dict(self.app.query("SELECT name, sql FROM sqlite_master WHERE type = 'table'"))
        self.assertEqual(schema, TABLES)
        self.assertEqual(x_window("Quorvel Enterprise Pro"), (1350, 880))
        rect = self.app.session.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1350, 880))
        self.assertTrue(self.page_url.startswith("file:///") and self.page_url.endswith("/index.html"))
        # The web engine keeps nothing on disk.
        for folder in (".local/share", ".cache"):
            self.assertNotIn("quorvel", os.listdir(os.path.join(self.home, folder)))

    def test_2_calls_from_the_page(self):
        call = self.app.call
        self.assertEqual(call("iniciar_base_dados"), (True, None))
        self.assertEqual(call("abrir_link_externo", ""), (True, True))
        self.assertEqual(call("abrir_link_externo", None), (True, True))
        url = "https://x.com/exemplo/status/123?s=20&t=%C3%A9"
        self.assertEqual(call("abrir_link_externo", url), (True, True))
        self.assertEqual(self.browser.wait_for(1), [url])
        # The browser starts in the program's environment, less what the
        # program set there for its web processes alone.
        launched = self.browser.environment()
        self.assertEqual(launched.get("QUORVEL_FAKE_BROWSER_LOG"), self.browser.log)
        self.assertIsNone(launched.get("JSC_useGenerationalGC"))
        web = self.app.web_process_environments()
        self.assertTrue(web)
        self.assertEqual({e.get("JSC_useGenerationalGC") for e in web}, {"0"})

        rejected = [
            ("abrir_link_externo", [[1]]),
            ("abrir_link_externo", []),
            ("abrir_link_externo", ["https://a.example/", "b"]),
            ("abrir_link_externo", ["https://a.example/\u0000https://b.example/"]),
            ("salvar_coluna_banco", ["c1", "t"]),
            ("salvar_coluna_banco", ["c1", "t", False, 1]),
            ("iniciar_base_dados", [1]),
        ]
        for name, args in rejected:
            ok, message = self.app.call_raw(name, args)
            self.assertFalse(ok, (name, args))
            self.assertIn(name, message)

        # Straight to the native handler: unknown names and malformed calls.
        for message in ["nao_existe\n[]", "iniciar_base_dados\n[", "iniciar_base_dados\n{}", "iniciar_base_dados",
                        {"name": "iniciar_base_dados"}, 7]:
            ok, error = self.app.post_message(message)
            self.assertFalse(ok, message)
            self.assertTrue(error, message)
        self.assertEqual(self.app.post_message("iniciar_base_dados\n[]"), (True, "null"))

        # Answers may hold the bare words NaN and Infinity (the native writer's
        # form of non-finite numbers); the page gets numbers, and strings that
        # look like them stay strings.
        self.assertEqual(self.app.session.execute_async(
            "const done = arguments[0];"
            "const h = window.webkit.messageHandlers.quorvel;"
            "h.postMessage = () => Promise.resolve("
            r"""  '[NaN, -Infinity, {"Infinity": Infinity, "s": "NaN \\\" Infinity"}, 1e+300]');"""
            "window.Api.iniciar_base_dados().then(v => {"
            "  delete h.postMessage;"
            "  done([Number.isNaN(v[0]), v[1] === -Infinity, v[2].Infinity === Infinity,"
            "        v[2].s === 'NaN \" Infinity', v[3] === 1e300, Object.keys(v[2]).join()]);"
            "}, e => { delete h.postMessage; done(String(e)); });"),
            [True, True, True, True, True, "Infinity,s"])
        self.assertEqual(call("iniciar_base_dados"), (True, None))

        # Object members keep their order both ways.
        self.assertEqual(call("salvar_coluna_banco", "ordem", "exemplo", False), (True, True))
        self.assertEqual(call("atualizar_cache_coluna", "ordem", [{"z": 1, "a": "\u00e9", "m": None}]), (True, True))
        self.assertEqual(self.app.session.execute_async(
            "const done = arguments[0];"
            "window.Api.carregar_colunas_salvas().then(l => done([Object.keys(l[0]).join(), l[0].cache]));"),
            ["id,titulo,eh_pesquisa,cache", '[{"z": 1, "a": "\\u00e9", "m": null}]'])
        self.assertEqual(call("remover_coluna_banco", "ordem"), (True, True))

        # Every operation of the bridge is a method returning a promise.
        names = self.app.session.execute("return Object.keys(window.Api)")
        self.assertEqual(len(names), 20)
        for name in ("forcar_atualizacao_botao", "obter_layout_deck", "salvar_layout_deck", "carregar_colunas_com_cartoes",
                     "notificar_novas_postagens"):
            self.assertIn(name, names)
        time.sleep(0.3)
        self.assertEqual(self.browser.opened(), [url])
        self.assertEqual(call("iniciar_base_dados"), (True, None))

    def test_3_hostile_content_never_reaches_the_bridge(self):
        before = self.browser.opened()
        probe = "abrir_link_externo\\n[\\\"https://evil.example/{}\\\"]"
        hostile = (
            "window.webkit.messageHandlers.quorvel.postMessage('" + probe + "');"
            "try { parent.Api.abrir_link_externo('https://evil.example/parent-{}'); } catch (e) {}")
        s = self.app.session
        s.execute(
            "const [srcdocScript, dataScript] = arguments;"
            "const a = document.createElement('iframe'); a.id = 'hostile-srcdoc';"
            "a.srcdoc = '<p id=\"inside\">hostile</p><script>' + srcdocScript + '</' + 'script>';"
            "document.body.append(a);"
            "const b = document.createElement('iframe'); b.id = 'hostile-data';"
            "b.src = 'data:text/html,' + encodeURIComponent('<script>' + dataScript + '</' + 'script>');"
            "document.body.append(b);",
            hostile.replace("{}", "srcdoc"), hostile.replace("{}", "data"))
        # window.open, with and without a user gesture, of documents that
        # would call the bridge.
        s.execute(
            "const [script] = arguments;"
            "window.open('data:text/html,' + encodeURIComponent('<script>' + script + '</' + 'script>'));"
            "const button = document.createElement('button'); button.id = 'hostile-open';"
            "button.textContent = 'open'; button.style = 'position:fixed;top:0;left:0;z-index:9';"
            "button.addEventListener('click', () => {"
            "  window.open('data:text/html,' + encodeURIComponent('<script>' + script + '</' + 'script>'));"
            "  window.open('about:blank');"
            "});"
            "const link = document.createElement('a'); link.id = 'hostile-link'; link.textContent = 'data link';"
            "link.style = 'position:fixed;top:40px;left:0;z-index:9';"
            "link.href = 'data:text/html,' + encodeURIComponent('<script>' + script + '</' + 'script>');"
            "document.body.append(button, link);",
            hostile.replace("{}", "open"))
        s.click("#hostile-open")
        s.click("#hostile-link")
        # Top-level navigations away from the page.
        for target in ["data:text/html," + "%3Cscript%3E" + hostile.replace("{}", "nav") + "%3C/script%3E",
                       "file:///etc/hostname", "https://evil.example/navigation"]:
            try:
                s.execute("location.href = arguments[0];", target)
            except Exception:
                pass
        time.sleep(1.5)

        self.assertEqual(self.browser.opened(), before)
        self.assertEqual(s.url(), self.page_url)
        self.assertIsNone(s.execute(
            "const f = document.getElementById('hostile-srcdoc');"
            "return f.contentDocument && f.contentDocument.getElementById('inside') ? 'loaded' : null;"))
        self.assertEqual(self.app.call("iniciar_base_dados"), (True, None))

        # A link the user clicks to an https address goes to the system
        # browser, one to a plain http address nowhere (the page's own rule);
        # the page stays.
        s.execute(
            "for (const [id, href, top] of [['plain-link', 'http://x.com/plain', 80], ['web-link', 'https://x.com/exemplo', 120]]) {"
            "  const link = document.createElement('a'); link.id = id; link.textContent = id; link.href = href;"
            "  link.style = 'position:fixed;left:0;z-index:2147483647;top:' + top + 'px';"
            "  link.addEventListener('click', (e) => e.stopPropagation());"  # past the page's own link handling
            "  document.body.append(link);"
            "}")
        s.click("#plain-link")
        s.click("#web-link")
        self.assertEqual(self.browser.wait_for(len(before) + 1), before + ["https://x.com/exemplo"])
        self.assertEqual(s.url(), self.page_url)
        s.execute("for (const id of ['hostile-srcdoc', 'hostile-data', 'hostile-open', 'hostile-link', 'plain-link',"
                  "                  'web-link']) document.getElementById(id).remove();")

    def test_4_page_contract_and_policy(self):
        s = self.app.session
        # The push target takes a PacoteFeed (here for a column the page
        # doesn't know) without throwing.
        self.assertEqual(s.execute(
            "renderizarFeedPerfil(arguments[0]); return typeof renderizarFeedPerfil;",
            {"id_coluna": "desconhecida", "username": "@exemplo", "tweets": [QUOTED_CARD], "append": False}),
            "function")
        # The quote block of a card's text is styled by the page's own CSS.
        style = s.execute(
            "const box = document.createElement('div'); box.innerHTML = arguments[0];"
            "document.body.append(box);"
            "const q = box.querySelector('[class~=\"bg-white/5\"]'), head = q.firstElementChild;"
            "const c = getComputedStyle(q), h = getComputedStyle(head);"
            "const grey = getComputedStyle(head.querySelector('span')).color;"
            "const r = [c.fontSize, c.borderTopWidth, c.borderTopStyle, c.backgroundColor, h.display, h.fontWeight,"
            "           h.opacity, grey !== h.color];"
            "box.remove(); return r;", QUOTED_CARD["text"])
        self.assertEqual(style[0:3], ["11px", "1px", "solid"])
        self.assertIn("0.05", style[3])
        self.assertEqual(style[4:], ["flex", "700", "0.8", True])
        # Inline script and eval are refused by the page's policy.
        self.assertEqual(s.execute(
            "const t = document.createElement('script'); t.textContent = 'window.inlineRan = 1';"
            "document.body.append(t);"
            "let evalRan = false; try { eval('1'); evalRan = true; } catch (e) {}"
            "return [window.inlineRan === 1, evalRan];"), [False, False])
        time.sleep(0.3)
        print("screenshot:", self.app.save_screenshot("shell-window.png"))


class StartAndStop(unittest.TestCase):
    def test_closing_the_window_ends_with_success_and_a_second_start_keeps_the_data(self):
        home = new_home()
        app = start_app(home=home)
        self.assertEqual(app.close(), 0)
        self.assertEqual(app.stdout_lines(), [BANNER])
        con = sqlite3.connect(app.db_path)
        con.execute("INSERT INTO configuracoes VALUES ('tema', '\"light\"')")
        con.execute("INSERT INTO colunas VALUES ('c1', 'exemplo', 0, '')")
        con.commit()
        con.close()

        again = start_app(home=home)
        try:
            self.assertEqual(dict(again.query("SELECT name, sql FROM sqlite_master WHERE type = 'table'")), TABLES)
            # (The page adds the deck's layout beside it.)
            self.assertEqual(again.query("SELECT * FROM configuracoes WHERE chave = 'tema'"), [("tema", '"light"')])
            self.assertEqual(again.query("SELECT * FROM colunas"), [("c1", "exemplo", 0, "")])
            self.assertEqual(again.call("iniciar_base_dados"), (True, None))
            self.assertEqual(again.query("SELECT count(*) FROM colunas"), [(1,)])
        finally:
            self.assertEqual(again.close(), 0)

    def test_the_web_engine_setting_a_user_chose_stays_for_every_process(self):
        home = new_home()
        browser = FakeBrowser(home)
        app = start_app(home=home, extra_env={**browser.env(), "JSC_useGenerationalGC": "1"})
        try:
            self.assertEqual(app.call("abrir_link_externo", "https://x.com/exemplo"), (True, True))
            self.assertEqual(browser.wait_for(1), ["https://x.com/exemplo"])
            self.assertEqual(browser.environment().get("JSC_useGenerationalGC"), "1")
            self.assertEqual({e.get("JSC_useGenerationalGC") for e in app.web_process_environments()}, {"1"})
        finally:
            self.assertEqual(app.close(), 0)

    def test_an_installed_copy_takes_its_page_from_its_share_folder(self):
        home = new_home()
        prefix = os.path.join(home, "prefix")
        os.makedirs(os.path.join(prefix, "bin"))
        shutil.copy(binary(), os.path.join(prefix, "bin", "quorvel"))
        shutil.copytree(resources(), os.path.join(prefix, "share", "quorvel"))
        # Started from a folder without a page, with an argument it ignores.
        app = start_app(home=home, cwd=home, program=os.path.join(prefix, "bin", "quorvel"),
                        args=["--automation", "--ignored"])
        try:
            self.assertEqual(app.session.url(), "file://" + os.path.join(prefix, "share", "quorvel", "index.html"))
            self.assertEqual(app.call("iniciar_base_dados"), (True, None))
            self.assertEqual(app.stdout_lines(), [BANNER])
        finally:
            self.assertEqual(app.close(), 0)

    def test_a_start_up_failure_reports_and_exits_without_a_window(self):
        home = new_home()
        with open(os.path.join(home, "Documents"), "w") as f:
            f.write("not a folder")
        result = run_plain(home)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.strip())
        self.assertNotIn(BANNER.encode(), result.stdout)
        self.assertIsNone(x_window("Quorvel Enterprise Pro"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
