"""What the program keeps between runs, as the page saves and reads it: theme,
font size, the key (in the keyring, never in the database or the program's
output) and the saved columns. Run under sandbox.py (see quorvel_e2e.py)."""

import os
import subprocess
import time
import unittest

from quorvel_e2e import new_home, start_app

KEY = "e2e-key-4f1d9c7ab2"


def keyring_lookup():
    return subprocess.run(["secret-tool", "lookup", "service", "Quorvel", "username", "scraper_api_key"],
                          capture_output=True, text=True).stdout


def set_keyring_locked(locked):
    """Locks the login keyring over D-Bus, or unlocks it by starting the
    keyring daemon again with the sandbox's password."""
    if locked:
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                        "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                        "array:objpath:/org/freedesktop/secrets/collection/login"],
                       check=True, stdout=subprocess.DEVNULL)
    else:
        subprocess.run(["gnome-keyring-daemon", "--replace", "--unlock", "--components=secrets", "--daemonize"],
                       input=os.environ["QUORVEL_E2E_KEYRING_PASSWORD"], text=True, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class LockedKeyring(unittest.TestCase):
    def test_a_refresh_tells_a_locked_keyring_from_a_missing_key(self):
        app = start_app(home=new_home())
        line = "return Quorvel.deck.columns.length ? Quorvel.deck.columns[0].healthText.textContent : ''"
        try:
            self.assertEqual(app.call("salvar_api_key", KEY), (True, True))
            set_keyring_locked(True)
            try:
                app.session.execute("Quorvel.deck.add('@trancado')")
                end = time.time() + 40
                while "keyring" not in app.session.execute(line):
                    self.assertLess(time.time(), end, app.session.execute(line))
                    time.sleep(0.1)
                self.assertEqual(app.session.execute(line), "The keyring is locked: unlock it to refresh")
                self.assertEqual(app.session.execute("return Quorvel.deck.columns[0].estado"), "chave_bloqueada")
                app.save_screenshot("store-keyring-locked.png")
                # The settings say why the key's field is empty.
                app.session.execute("document.getElementById('open-settings').click()")
                note = "return document.getElementById('key-note').textContent"
                end = time.time() + 10
                while "locked" not in app.session.execute(note):
                    self.assertLess(time.time(), end, app.session.execute(note))
                    time.sleep(0.1)
                self.assertEqual(app.session.execute(note),
                                 "The keyring is locked: unlock it to see or change the saved key.")
                self.assertEqual(app.session.execute("return document.getElementById('key-input').value"), "")
                app.save_screenshot("store-keyring-locked-settings.png")
                app.session.execute("document.getElementById('settings-close').click()")
            finally:
                set_keyring_locked(False)
            # Unlocked, "Try again" gets past the key (to a network there is
            # none of, in this sandbox).
            app.session.execute("document.querySelector('.col-health-action').click()")
            end = time.time() + 40
            while app.session.execute("return Quorvel.deck.columns[0].estado") == "chave_bloqueada":
                self.assertLess(time.time(), end)
                time.sleep(0.1)
            self.assertEqual(app.session.execute("return Quorvel.deck.columns[0].estado"), "sem_rede")
        finally:
            self.assertEqual(app.close(), 0)


class KeptBetweenRuns(unittest.TestCase):
    def test_preferences_key_and_columns_survive_a_restart(self):
        home = new_home()
        app = start_app(home=home)
        try:
            self.assertEqual(app.call("obter_tema"), (True, "dark"))
            self.assertEqual(app.call("obter_tamanho_fonte"), (True, 12))
            self.assertEqual(app.call("salvar_tema", "light"), (True, True))
            self.assertEqual(app.call("salvar_tamanho_fonte", " 15 "), (True, True))
            self.assertEqual(app.call("salvar_api_key", "  " + KEY + "\u00a0\t"), (True, True))
            for column in ("A", "B", "C"):
                self.assertEqual(app.call("salvar_coluna_banco", column, "title " + column, column == "B"),
                                 (True, True))
            self.assertEqual(app.call("remover_coluna_banco", "B"), (True, True))
            self.assertEqual(app.call("salvar_coluna_banco", "B", "title B", True), (True, True))
            self.assertEqual(app.call("atualizar_cache_coluna", "C", [{"id": "1", "text": "caf\u00e9"}]),
                             (True, True))
            self.assertEqual(app.call("obter_api_key"), (True, KEY))
        finally:
            self.assertEqual(app.close(), 0)
        self.assertEqual(keyring_lookup(), KEY)

        again = start_app(home=home)
        try:
            self.assertEqual(again.call("obter_tema"), (True, "light"))
            self.assertEqual(again.call("obter_tamanho_fonte"), (True, 15))
            self.assertEqual(again.call("obter_api_key"), (True, KEY))
            ok, colunas = again.call("carregar_colunas_salvas")
            self.assertTrue(ok, colunas)
            # Member order as the page sees it (WebDriver's own transfer of
            # the result does not keep it).
            keys = again.session.execute_async(
                "const done = arguments[0];"
                "window.Api.carregar_colunas_salvas().then(l => done(l.map(c => Object.keys(c).join())));")
            self.assertEqual(keys, ["id,titulo,eh_pesquisa,cache"] * 3)
            self.assertEqual([(c["id"], c["titulo"], c["eh_pesquisa"]) for c in colunas],
                             [("A", "title A", False), ("C", "title C", False), ("B", "title B", True)])
            self.assertEqual(colunas[1]["cache"], '[{"id": "1", "text": "caf\\u00e9"}]')
            self.assertEqual(colunas[0]["cache"], "")
        finally:
            self.assertEqual(again.close(), 0)

        # The key is nowhere but in the keyring.
        with open(again.db_path, "rb") as f:
            self.assertNotIn(KEY.encode(), f.read())
        for run in (app, again):
            for path in (run.stdout_path, run.stderr_path):
                with open(path, "rb") as f:
                    self.assertNotIn(KEY.encode(), f.read(), path)

    def test_bad_arguments_are_refused_and_change_nothing(self):
        app = start_app()
        try:
            app.call("salvar_tema", "light")
            app.call("salvar_api_key", KEY)
            for name, args in [("salvar_tema", [[1]]), ("salvar_tema", [{"a": 1}]),
                               ("salvar_tema", [9223372036854775808]),
                               ("salvar_api_key", [5]), ("salvar_api_key", [None]),
                               ("salvar_coluna_banco", [None, "t", False]),
                               ("salvar_coluna_banco", [["x"], "t", False])]:
                ok, message = app.call_raw(name, args)
                self.assertFalse(ok, (name, args))
                self.assertTrue(message, (name, args))
                self.assertNotIn(KEY, message)
            self.assertEqual(app.call("obter_tema"), (True, "light"))
            self.assertEqual(app.call("obter_api_key"), (True, KEY))
            self.assertEqual(app.call("carregar_colunas_salvas"), (True, []))
            # The deck's layout: only an object of at most 1 MiB, not nested
            # past what can be read back; the one saved before stays.
            layout = {"colunas": [{"id": "a", "largura": "w", "intervalo": 15}]}
            self.assertEqual(app.call("salvar_layout_deck", layout), (True, True))
            for bad in ("[['a']]", "['a']", "[null]", "[{pad: 'x'.repeat(2 * 1024 * 1024)}]",
                        "[JSON.parse('{\"a\": ' + '['.repeat(5000) + ']'.repeat(5000) + '}')]"):
                result = app.session.execute_async(
                    "const done = arguments[0];"
                    "window.Api.salvar_layout_deck(..." + bad + ").then(v => done([true, v]), e => done([false, e.message]));")
                self.assertFalse(result[0], bad)
                self.assertTrue(result[1], bad)
                self.assertEqual(app.call("obter_layout_deck"), (True, layout))
            # A null title stores nothing, and says so by not failing.
            self.assertEqual(app.call("salvar_coluna_banco", "c1", None, True), (True, True))
            self.assertEqual(app.call("carregar_colunas_salvas"), (True, []))
            # A stored size that is not a number fails every read until a good one is saved.
            self.assertEqual(app.call("salvar_tamanho_fonte", "14.5"), (True, True))
            self.assertFalse(app.call("obter_tamanho_fonte")[0])
            self.assertFalse(app.call("obter_tamanho_fonte")[0])
            self.assertEqual(app.call("salvar_tamanho_fonte", 16), (True, True))
            self.assertEqual(app.call("obter_tamanho_fonte"), (True, 16))
        finally:
            self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
