#!/usr/bin/env python3
"""The help pages hang together: every local link and picture of help/*.html names a file that
is there (and an anchor that the page has), every page can be reached from index.html, and every
picture in help/images is a PNG that some page shows."""
import os
import sys
from html.parser import HTMLParser
from urllib.parse import urlsplit


class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.links, self.ids = [], set()

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "id" in attrs:
            self.ids.add(attrs["id"])
        for name in ("href", "src"):
            if name in attrs and (tag, name) in (("a", "href"), ("img", "src")):
                self.links.append(attrs[name])


def main(folder):
    pages = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".html"):
            page = Page()
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                page.feed(f.read())
            pages[name] = page
    problems, shown, reached, todo = [], set(), set(), ["index.html"]
    for name, page in pages.items():
        for link in page.links:
            parts = urlsplit(link)
            if parts.scheme or parts.netloc:
                continue
            target = parts.path or name
            if not os.path.isfile(os.path.join(folder, target)):
                problems.append(f"{name}: {link}: no such file")
                continue
            if target.startswith("images/"):
                shown.add(target)
                if not open(os.path.join(folder, target), "rb").read(8) == b"\x89PNG\r\n\x1a\n":
                    problems.append(f"{name}: {link}: not a PNG")
            if parts.fragment and target in pages and parts.fragment not in pages[target].ids:
                problems.append(f"{name}: {link}: no such anchor")
    while todo:
        name = todo.pop()
        if name in reached or name not in pages:
            continue
        reached.add(name)
        todo += [urlsplit(l).path for l in pages[name].links if urlsplit(l).path.endswith(".html")]
    problems += [f"{name}: not reached from index.html" for name in pages if name not in reached]
    images = os.path.join(folder, "images")
    if os.path.isdir(images):
        problems += [f"images/{n}: shown by no page" for n in sorted(os.listdir(images))
                     if f"images/{n}" not in shown]
    for problem in problems:
        print(problem)
    print(f"{len(pages)} pages, {len(shown)} pictures, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
