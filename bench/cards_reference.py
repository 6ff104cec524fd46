#!/usr/bin/env python3
"""The card rules in plain Python: the yardstick for quorvel-cards.

Reads a response body of the scraping service from standard input and
writes the cards it gives, as ASCII JSON text and a line feed, to standard
output (exit 0); where the request would log a failure, writes a reason to
standard error (exit 1). Usage as quorvel-cards: [--term T] [--cursor C].

Written from the rules themselves with the standard library only, the way
one would write it without caring for speed: read the whole body as values,
make each card as a dict, write the list.
"""

import json
import sys
import urllib.parse

ORIGEM_REDE = "https://x.com"
ORIGEM_AVATARES = "https://ui-avatars.com"
AVATAR_STYLE = "&background=1d9bf0&color=fff&bold=true&rounded=true"

WHITE_SPACE = set(chr(c) for c in list(range(0x09, 0x0E)) + list(range(0x1C, 0x21)) + [0x85, 0xA0, 0x1680]
                  + list(range(0x2000, 0x200B)) + [0x2028, 0x2029, 0x202F, 0x205F, 0x3000])

QUOTE_BEFORE_NAME = ("\n" + " " * 28
                     + '<div class="mt-2 p-2 rounded border border-white/10 bg-white/5 text-[11px] leading-tight">\n'
                     + " " * 32 + '<div class="flex items-center gap-1 font-bold text-white opacity-80 mb-0.5">\n'
                     + " " * 36 + "<span>")
QUOTE_BEFORE_HANDLE = '</span> <span class="text-gray-500 font-normal">'
QUOTE_BEFORE_TEXT = "</span>\n" + " " * 32 + "</div>\n" + " " * 32 + '<p class="text-gray-400">'
QUOTE_END = "</p>\n" + " " * 28 + "</div>\n" + " " * 28


class Skip(Exception):
    """The post can't be read: no card."""


def clean_term(term):
    term = term.replace("@", "")
    start, end = 0, len(term)
    while start < end and term[start] in WHITE_SPACE:
        start += 1
    while end > start and term[end - 1] in WHITE_SPACE:
        end -= 1
    return term[start:end]


def text_form(value):
    """A string as it is, an integer as its digits, anything else as JSON text."""
    if isinstance(value, str):
        return value
    if isinstance(value, int) and not isinstance(value, bool):
        return str(value)
    return json.dumps(value)


def html_escape(s):
    return (s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&#x27;"))


def is_empty(value):
    return not value


def make_card(post, term):
    if not isinstance(post, dict):
        raise Skip
    card_id = "0"
    for key in ("tweet_id", "id_str", "id"):
        if key in post:
            card_id = post[key]
            break
    post_text = post["text"] if "text" in post else post.get("full_text", "")
    has_text = "text" in post or "full_text" in post
    author = post.get("author", {})
    if not isinstance(author, dict):
        raise Skip
    screen_name = author.get("screen_name", term)
    if isinstance(card_id, str) and card_id == "0":
        link_post = ORIGEM_REDE + "/" + term
    else:
        link_post = ORIGEM_REDE + "/" + text_form(screen_name) + "/status/" + text_form(card_id)
    name = author.get("name", term)
    avatar = author.get("avatar", "")
    if not is_empty(avatar):
        if not isinstance(avatar, str):
            raise Skip
        avatar = avatar.replace("_normal", "")
    else:
        if not isinstance(name, str):
            raise Skip
        try:
            encoded = urllib.parse.quote(name.encode("utf-8"), safe="/~")
        except UnicodeEncodeError:
            raise Skip
        avatar = ORIGEM_AVATARES + "/api/?name=" + encoded + AVATAR_STYLE
    midia_url = None
    media = post.get("media")
    if isinstance(media, dict) and isinstance(media.get("photo"), list) and media["photo"]:
        first = media["photo"][0]
        if not isinstance(first, dict):
            raise Skip
        midia_url = first.get("media_url_https")
    block = ""
    quoted = post.get("quoted")
    has_block = isinstance(quoted, dict) and quoted
    if has_block:
        quoted_author = quoted.get("author", {})
        if not isinstance(quoted_author, dict):
            raise Skip
        block = (QUOTE_BEFORE_NAME + html_escape(text_form(quoted_author.get("name", "Post")))
                 + QUOTE_BEFORE_HANDLE + "@" + html_escape(text_form(quoted_author.get("screen_name", "")))
                 + QUOTE_BEFORE_TEXT + html_escape(text_form(quoted.get("text", ""))) + QUOTE_END)
    if isinstance(post_text, str) or has_block or not has_text:
        text = html_escape(text_form(post_text)) + block
    else:
        text = post_text
    if "created_at" not in post:
        time = "recente"
    elif isinstance(post["created_at"], str):
        time = post["created_at"][4:11]
    else:
        raise Skip
    return {
        "id": card_id, "name": name, "handle": "@" + text_form(screen_name), "avatar": avatar, "text": text,
        "midia_url": midia_url, "link_post": link_post, "time": time,
        "replies": text_form(post.get("replies", "0")), "rts": text_form(post.get("retweets", "0")),
        "likes": text_form(post.get("favorites", "0")),
    }


def kind_name(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "a boolean"
    if isinstance(value, (int, float)):
        return "a number"
    if isinstance(value, str):
        return "a string"
    return "an array" if isinstance(value, list) else "an object"


def items(root, first_page):
    if isinstance(root, list):
        return root
    if not isinstance(root, dict):
        return []
    pinned = root.get("pinned")
    pinned_first = first_page and isinstance(pinned, dict) and bool(pinned)
    timeline = root.get("timeline", [])
    if not isinstance(timeline, list):
        if not isinstance(timeline, (dict, str)) or pinned_first:
            raise ValueError("the timeline is " + kind_name(timeline) + ", not a list of posts")
        timeline = []
    return ([pinned] if pinned_first else []) + timeline


def main():
    args = sys.argv[1:]
    term, cursor = "", ""
    while args:
        if args[0] not in ("--term", "--cursor") or len(args) < 2:
            print("usage: cards_reference.py [--term T] [--cursor C] < body.json", file=sys.stderr)
            return 2
        if args[0] == "--term":
            term = args[1]
        else:
            cursor = args[1]
        args = args[2:]
    term = clean_term(term)
    try:
        root = json.loads(sys.stdin.buffer.read().decode("utf-8"))
        cards = []
        for item in items(root, cursor == ""):
            try:
                cards.append(make_card(item, term))
            except Skip:
                pass
    except ValueError as e:
        print(str(e).replace("\n", " "), file=sys.stderr)
        return 1
    sys.stdout.write(json.dumps(cards) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
