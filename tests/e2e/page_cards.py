"""Cards shaped as the native side makes them, for page tests."""
import html

NAMES = [('Ada Lovelace', 'ada'), ('Grace Hopper', 'grace'), ('Alan Turing', 'alan'),
         ('Katherine Johnson', 'kj'), ('Linus Torvalds', 'linus'), ('Margaret Hamilton', 'mhamilton')]
TEXTS = ['Shipping the new release today. Thanks to everyone who tested the betas!',
         'Reading about the history of compilers & interpreters: "it all started with a notation".',
         'A long thread on why caches are hard, part 1 of 12. Invalidation, naming and off-by-one errors.',
         'Short one.',
         'Question for the timeline: which <b>tools</b> do you use for note taking?',
         'Photo from this morning\'s launch window.']


AVATAR = ('data:image/svg+xml,%3Csvg xmlns=%22http://www.w3.org/2000/svg%22 viewBox=%220 0 1 1%22%3E'
          '%3Crect width=%221%22 height=%221%22 fill=%22%23COLOR%22/%3E%3C/svg%3E')


def quote_block(name, handle, text):
    """The quote block as the native side writes it, line feeds and
    indentation included."""
    return ('\n' + ' ' * 28 +
            '<div class="mt-2 p-2 rounded border border-white/10 bg-white/5 text-[11px] leading-tight">\n' +
            ' ' * 32 + '<div class="flex items-center gap-1 font-bold text-white opacity-80 mb-0.5">\n' +
            ' ' * 36 + '<span>' + name + '</span> <span class="text-gray-500 font-normal">' + handle + '</span>\n' +
            ' ' * 32 + '</div>\n' + ' ' * 32 + '<p class="text-gray-400">' + text + '</p>\n' +
            ' ' * 28 + '</div>\n' + ' ' * 28)


def card(i, prefix='p', quote=False, photo=False, **over):
    name, handle = NAMES[i % len(NAMES)]
    text = html.escape(TEXTS[i % len(TEXTS)], quote=True).replace('&#x27;', '&#x27;')
    if quote:
        text += quote_block('Grace Hopper', '@grace',
                            html.escape('The most dangerous phrase is "we\'ve always done it this way".', quote=True))
    c = {
        'id': '%s%d' % (prefix, i),
        'name': name,
        'handle': '@' + handle,
        'avatar': AVATAR.replace('COLOR', ['4e79a7', 'f28e2b', 'e15759', '76b7b2', '59a14f', 'edc948'][i % 6]),
        'text': text,
        'midia_url': None,
        'link_post': 'https://x.com/%s/status/%d' % (handle, 1000 + i),
        'time': 'Dec %02d' % (1 + i % 28),
        'replies': str(i * 3 % 40),
        'rts': str(i * 7 % 90),
        'likes': str(i * 13 % 500),
    }
    if photo:
        c['midia_url'] = ('data:image/svg+xml,%3Csvg xmlns=%22http://www.w3.org/2000/svg%22 viewBox=%220 0 16 9%22%3E'
                          '%3Crect width=%2216%22 height=%229%22 fill=%22%23335577%22/%3E%3Ccircle cx=%2212%22 cy=%223%22 '
                          'r=%222%22 fill=%22%23ffcc55%22/%3E%3C/svg%3E')
    c.update(over)
    return c


def page(n, prefix='p', start=0):
    return [card(i, prefix, quote=(i % 4 == 1), photo=(i % 5 == 2)) for i in range(start, start + n)]
