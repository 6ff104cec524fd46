#!/usr/bin/env python3
"""README.md's table of keyboard shortcuts, made from the table the page's
help is drawn from (resources/shortcuts.js) and its English texts
(resources/strings_en.js), between the README's two marker lines.

    scripts/readme_shortcuts.py           rewrites the table in README.md
    scripts/readme_shortcuts.py --check   exits 1 when README.md's table differs
"""
import json
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
BEGIN = '<!-- shortcuts: made from resources/shortcuts.js by scripts/readme_shortcuts.py -->'
END = '<!-- end of shortcuts -->'


def read(path):
    with open(os.path.join(ROOT, path), encoding='utf-8') as f:
        return f.read()


def js_string(body):
    """The text of a single-quoted JavaScript string literal's body."""
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != '\\':
            out.append(c)
            i += 1
            continue
        n = body[i + 1]
        if n == 'u':
            out.append(chr(int(body[i + 2:i + 6], 16)))
            i += 6
        else:
            out.append({'n': '\n', 't': '\t'}.get(n, n))
            i += 2
    return ''.join(out)


def table():
    m = re.search(r'const table = (\[.*?\n  \]);', read('resources/shortcuts.js'), re.S)
    if not m:
        raise SystemExit('resources/shortcuts.js: no table found')
    return json.loads(m.group(1))


def texts():
    found = {}
    for m in re.finditer(r"^  '([\w.]+)': '((?:[^'\\]|\\.)*)',$", read('resources/strings_en.js'), re.M):
        found[m.group(1)] = js_string(m.group(2))
    return found


def markdown():
    words = texts()
    rows = ['| keys | what they do |', '|---|---|']
    for entry in table():
        keys = entry['keys']
        # What stands between keys has a blank on each side.
        cells = ''.join(k if len(k) > 1 and k.startswith(' ') and k.endswith(' ') else '`%s`' % k for k in keys)
        rows.append('| %s | %s |' % (cells, words[entry['text']]))
    return '\n'.join(rows)


def main():
    readme = read('README.md')
    start, end = readme.find(BEGIN), readme.find(END)
    if start < 0 or end < start:
        raise SystemExit('README.md: the shortcut table\'s markers are missing')
    made = readme[:start] + BEGIN + '\n' + markdown() + '\n' + readme[end:]
    if '--check' in sys.argv[1:]:
        if made != readme:
            print('README.md\'s shortcut table differs from the page\'s help; run scripts/readme_shortcuts.py')
            return 1
        return 0
    with open(os.path.join(ROOT, 'README.md'), 'w', encoding='utf-8') as f:
        f.write(made)
    return 0


if __name__ == '__main__':
    sys.exit(main())
