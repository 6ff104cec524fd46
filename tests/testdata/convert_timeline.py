#!/usr/bin/env python3
"""Convert a Twitter API v1.1 search/timeline document (twitter.json shape:
{"statuses": [...]}) into the deck's post shape, wrapped as {"timeline": [...]}.

Usage: convert_timeline.py IN.json OUT.json [--repeat N] [--retweet-as-quoted]
                           [--ascii] [--pretty]

Post shape (the scraping service's):
  {"tweet_id": id_str, "created_at": ..., "text": ...,
   "author": {"screen_name", "name", "avatar": profile_image_url_https},
   "media": {"photo": [{"media_url_https": ...}]}      # only if status has media
   "quoted": {"author": {...}, "text": ...}            # only if quoted_status
   "replies": reply_count or 0, "retweets": retweet_count,
   "favorites": favorite_count}

Output defaults to compact UTF-8 (like a typical HTTP response body).
--ascii writes ensure_ascii=True instead; --pretty indents by 2.
--retweet-as-quoted additionally treats retweeted_status as a quote (twitter.json
from 2014 has no quoted_status, so this exercises the "quoted" path); off by default.
Prints counts to stderr as JSON.
"""
import json
import sys


def author_of(user):
    return {
        "screen_name": user.get("screen_name"),
        "name": user.get("name"),
        "avatar": user.get("profile_image_url_https"),
    }


def media_of(status):
    items = []
    for ent_key in ("extended_entities", "entities"):
        ent = status.get(ent_key) or {}
        for m in ent.get("media") or []:
            if m.get("type", "photo") == "photo" and m.get("media_url_https"):
                items.append({"media_url_https": m["media_url_https"]})
        if items:
            break  # extended_entities supersedes entities when present
    return {"photo": items} if items else None


def convert_status(st, retweet_as_quoted=False):
    post = {
        "tweet_id": st["id_str"],
        "created_at": st.get("created_at"),
        "text": st.get("text", st.get("full_text")),
        "author": author_of(st.get("user") or {}),
    }
    media = media_of(st)
    if media is not None:
        post["media"] = media
    q = st.get("quoted_status")
    if q is None and retweet_as_quoted:
        q = st.get("retweeted_status")
    if q is not None:
        post["quoted"] = {"author": author_of(q.get("user") or {}),
                          "text": q.get("text", q.get("full_text"))}
    post["replies"] = st.get("reply_count") or 0
    post["retweets"] = st.get("retweet_count")
    post["favorites"] = st.get("favorite_count")
    return post


def has_non_ascii(s):
    return s is not None and any(ord(c) > 127 for c in s)


def has_astral(s):
    return s is not None and any(ord(c) > 0xFFFF for c in s)


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    flags = [a for a in argv[1:] if a.startswith("--")]
    repeat = 1
    if "--repeat" in argv:
        repeat = int(argv[argv.index("--repeat") + 1])
        args.remove(str(repeat))
    src, dst = args[0], args[1]
    with open(src, "rb") as f:
        doc = json.loads(f.read().decode("utf-8"))
    statuses = doc["statuses"] if isinstance(doc, dict) else doc
    posts = [convert_status(s, "--retweet-as-quoted" in flags) for s in statuses]
    timeline = posts * repeat
    out = {"timeline": timeline}
    if "--pretty" in flags:
        text = json.dumps(out, ensure_ascii="--ascii" in flags, indent=2)
    else:
        text = json.dumps(out, ensure_ascii="--ascii" in flags,
                          separators=(",", ":"))
    with open(dst, "wb") as f:
        f.write(text.encode("utf-8"))
    counts = {
        "source_statuses": len(statuses),
        "posts": len(timeline),
        "unique_posts": len(posts),
        "with_media": sum("media" in p for p in posts) * repeat,
        "photos": sum(len(p["media"]["photo"]) for p in posts if "media" in p) * repeat,
        "with_quoted": sum("quoted" in p for p in posts) * repeat,
        "non_ascii_text": sum(has_non_ascii(p["text"]) for p in posts) * repeat,
        "astral_text": sum(has_astral(p["text"]) for p in posts) * repeat,
        "non_ascii_anywhere": sum(has_non_ascii(json.dumps(p, ensure_ascii=False))
                                  for p in posts) * repeat,
        "bytes": len(text.encode("utf-8")),
    }
    print(json.dumps(counts), file=sys.stderr)


if __name__ == "__main__":
    main(sys.argv)
