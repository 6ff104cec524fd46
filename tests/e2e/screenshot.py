#!/usr/bin/env python3
"""Makes the README's screenshots with the program itself: a deck of five
columns (profiles and searches, pictures, a quoted post, a column whose
last refresh failed and says so) against the stand-in of the scraping
service, in the light theme (docs/screenshot.png) and the dark one
(docs/screenshot-dark.png). Run it after any change to the page:

    scripts/screenshot.sh

which builds the program and runs this under the end-to-end sandbox with
the stand-in service at its real address. The posts are made up; their
pictures are drawn inline, so nothing is fetched from anywhere.
"""

import json
import os
import shutil
import sqlite3
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quorvel_e2e as e2e  # noqa: E402

KEY = 'k-screenshot-0123456789'
WIDTH, HEIGHT = 1600, 1000


def svg(body, view='0 0 16 9'):
    return 'data:image/svg+xml,' + urllib.parse.quote(
        '<svg xmlns="http://www.w3.org/2000/svg" viewBox="%s">%s</svg>' % (view, body), safe='')


def avatar(color, letter):
    return svg('<circle cx="20" cy="20" r="20" fill="%s"/><text x="20" y="27" font-size="20" font-family="DejaVu Sans"'
               ' font-weight="700" fill="#fff" text-anchor="middle">%s</text>' % (color, letter), '0 0 40 40')


ROCKET = svg('<rect width="16" height="9" fill="#0b1d3a"/><circle cx="2" cy="1.5" r=".08" fill="#fff"/>'
             '<circle cx="13" cy="2" r=".1" fill="#fff"/><circle cx="9" cy="1" r=".07" fill="#fff"/>'
             '<rect y="7.4" width="16" height="1.6" fill="#2f3b2f"/><rect x="7.6" y="2.2" width=".8" height="5.2" fill="#e8e8e8"/>'
             '<path d="M7.6 2.2 8 1.2 8.4 2.2z" fill="#d33"/><path d="M7.3 7.4 8 9 8.7 7.4z" fill="#ffb000"/>')
SKY = svg('<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#1a1440"/>'
          '<stop offset="1" stop-color="#e0824a"/></linearGradient></defs><rect width="16" height="9" fill="url(#g)"/>'
          '<circle cx="11.5" cy="2.2" r=".9" fill="#f4f1d0"/><path d="M0 9 4 5.5 7 7.5 10 5 16 8.5 16 9z" fill="#141414"/>')
CHART = svg('<rect width="16" height="9" fill="#f7f7f2"/><path d="M1 8h14M1 1v7" stroke="#888" stroke-width=".08"/>'
            '<path d="M1.2 7.2 4 6.8 6 5.1 8.5 5.4 11 3.1 14.6 1.6" fill="none" stroke="#2a7de1" stroke-width=".25"/>'
            '<path d="M1.2 7.6 4 7.5 6 7.3 8.5 7.2 11 7.1 14.6 7" fill="none" stroke="#d9534f" stroke-width=".25"/>')

PEOPLE = {
    'orbital_lab': ('Orbital Lab', avatar('#2f6fdd', 'O')),
    'kj_writes': ('Katherine J.', avatar('#b0489c', 'K')),
    'ferris_dev': ('Ferris Dev', avatar('#d2691e', 'F')),
    'memsafe': ('Memory Safety Weekly', avatar('#2e8b57', 'M')),
    'night_sky': ('Night Sky Club', avatar('#4b3f8f', 'N')),
    'astro_ana': ('Ana Ribeiro', avatar('#c0392b', 'A')),
    'deepfield': ('Deep Field', avatar('#16697a', 'D')),
}


def post(n, who, text, hours, photo=None, quoted=None, replies=3, rts=12, likes=148):
    name, picture = PEOPLE[who]
    created = time.gmtime(time.time() - hours * 3600)
    p = {'tweet_id': str(1869000000000000000 + n), 'text': text,
         'author': {'screen_name': who, 'name': name, 'avatar': picture},
         'created_at': time.strftime('%a %b %d %H:%M:%S +0000 %Y', created),
         'replies': replies, 'retweets': rts, 'favorites': likes}
    if photo:
        p['media'] = {'photo': [{'media_url_https': photo}]}
    if quoted:
        q_who, q_text = quoted
        p['quoted'] = {'author': {'name': PEOPLE[q_who][0], 'screen_name': q_who}, 'text': q_text}
    return p


COLUMNS = [
    ('c1', '@orbital_lab', False, [
        post(1, 'orbital_lab', 'Static fire complete: all nine engines ran the full 8 seconds. Data review starts '
             'tomorrow, and the launch window opens on the 22nd.', 1, photo=ROCKET, replies=41, rts=230, likes=2210),
        post(2, 'orbital_lab', 'Thread: what we learned building a star tracker from hobby parts. 1/7', 5,
             replies=18, rts=96, likes=1043),
        post(3, 'orbital_lab', 'Payload fairing is on. Next: the long roll to the pad.', 26, replies=9, rts=44, likes=611),
    ]),
    ('c2', 'rust lang', True, [
        post(10, 'ferris_dev', 'Rewrote our log parser in Rust over the holidays: 9x faster, and the memory graph '
             'is finally flat. Notes on what surprised me below.', 2, photo=CHART, replies=27, rts=88, likes=930),
        post(11, 'memsafe', 'This week: bounds checks that the optimiser removes, and the ones it cannot.', 7,
             quoted=('ferris_dev', 'Most of the speed-up came from not copying lines at all.'),
             replies=4, rts=31, likes=377),
        post(12, 'ferris_dev', 'Small tip: read a file once, then hand out slices of it.', 30, replies=2, rts=19, likes=240),
    ]),
    ('c3', '@kj_writes', False, [
        post(20, 'kj_writes', 'The calculations were the easy part. Getting people to trust them took years.', 3,
             quoted=('orbital_lab', 'Every trajectory we fly is checked by hand once before launch.'),
             replies=55, rts=410, likes=5120),
        post(21, 'kj_writes', 'Reading list for the long weekend: three books about the people behind the numbers.', 20,
             replies=12, rts=60, likes=820),
    ]),
    ('c4', '#space news', True, [
        post(30, 'deepfield', 'New images of a galaxy cluster 4 billion light years away, released this morning.', 50,
             replies=8, rts=120, likes=1400),
        post(31, 'astro_ana', 'Our survey found 12 new near-Earth objects this month, none on a worrying path.', 54,
             replies=6, rts=70, likes=690),
    ]),
    ('c5', '@night_sky', False, [
        post(40, 'night_sky', 'Tonight: the Moon and Jupiter close together after sunset, low in the east.', 1,
             photo=SKY, replies=14, rts=160, likes=1980),
        post(41, 'astro_ana', 'Clear skies here at last. Three hours of data before the clouds came back.', 9,
             replies=3, rts=11, likes=205),
    ]),
]
FAILING = '#space news'


def route(titulo, search, posts, **over):
    path, param = ('/search.php', 'query') if search else ('/timeline.php', 'screenname')
    r = {'path': path, 'query': {param: titulo.lstrip('@')}, 'body_json': {'timeline': posts}}
    r.update(over)
    return r


def write_scenario(failing=None):
    routes = []
    for _, titulo, search, posts in COLUMNS:
        if titulo == failing:
            routes.append(route(titulo, search, [], status=503, body='{"error": "unavailable"}'))
        else:
            routes.append(route(titulo, search, posts))
    with open(os.environ['QV_SCENARIO'], 'w') as f:
        json.dump({'routes': routes}, f)


def settled(s):
    s.wait("return Quorvel.deck.columns.length === %d && Quorvel.deck.columns.every(c => c.estado && !c.pending)"
           " && !Quorvel.deck.isSaving()" % len(COLUMNS), 60)
    time.sleep(1.5)   # the pictures decode
    s.execute_async('requestAnimationFrame(() => requestAnimationFrame(arguments[0]))')


def main():
    out = os.environ.get('QUORVEL_SCREENSHOT_DIR') or os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'docs')
    home = e2e.new_home()
    write_scenario()
    with e2e.start_app(home=home) as app:
        ok, err = app.call('salvar_api_key', KEY)
        assert ok, err
        db = app.db_path
        app.close()
    con = sqlite3.connect(db)
    with con:
        for col_id, titulo, search, _ in COLUMNS:
            con.execute("INSERT INTO colunas (id, titulo, eh_pesquisa, cache_dados) VALUES (?, ?, ?, '')",
                        (col_id, titulo, 1 if search else 0))
        layout = {'colunas': [{'id': c[0], 'largura': 'm', 'intervalo': 15} for c in COLUMNS]}
        con.execute("INSERT OR REPLACE INTO configuracoes (chave, valor) VALUES ('layout_deck', ?)", (json.dumps(layout),))
        con.execute("INSERT OR REPLACE INTO configuracoes (chave, valor) VALUES ('tema', 'light')")
    con.close()

    # A first run fills every column's saved copy.
    with e2e.start_app(home=home) as app:
        settled(app.session)
        app.close()
    # The search column's saved copy is two hours old, and the service now
    # fails it: its line says so beside the copy it still shows.
    con = sqlite3.connect(db)
    with con:
        (text,) = con.execute("SELECT valor FROM configuracoes WHERE chave = 'layout_deck'").fetchone()
        layout = json.loads(text)
        for e in layout['colunas']:
            if e['id'] == 'c4':
                e['ultimo_sucesso'] = int((time.time() - 2 * 3600) * 1000)
        con.execute("UPDATE configuracoes SET valor = ? WHERE chave = 'layout_deck'", (json.dumps(layout),))
    con.close()
    write_scenario(failing=FAILING)

    app = e2e.start_app(home=home)
    try:
        s = app.session
        s.post('/window/rect', {'x': 0, 'y': 0, 'width': WIDTH, 'height': HEIGHT})
        settled(s)
        # The reader is on the first column's first post.
        s.execute("Quorvel.deck.columns[0].focusIn()")
        s.execute_async('requestAnimationFrame(() => requestAnimationFrame(arguments[0]))')
        for theme, name in (('light', 'screenshot.png'), ('dark', 'screenshot-dark.png')):
            s.execute("document.querySelector('input[name=theme][value=%s]').click()" % theme)
            s.execute("document.activeElement.blur(); Quorvel.deck.columns[0].focusIn()")
            s.execute_async('requestAnimationFrame(() => requestAnimationFrame(arguments[0]))')
            time.sleep(0.5)
            path = app.save_screenshot(name)
            shutil.copyfile(path, os.path.join(out, name))
            print('wrote', os.path.normpath(os.path.join(out, name)))
        app.close()
    finally:
        app.stop()


if __name__ == '__main__':
    main()
