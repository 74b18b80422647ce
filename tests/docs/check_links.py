#!/usr/bin/env python3
"""Checks that every relative link and anchor in the project's Markdown resolves.

Usage: check_links.py [ROOT] [FILE.md...]

With only ROOT (default: the repository this script is in), it reads the
Markdown files at the top of ROOT and everything under ROOT/docs. A link
resolves when the file or folder it names exists; with an anchor (#part),
when the Markdown file it names (or the file itself) has a heading whose
anchor that is, as GitHub makes them, or an element with that id. Links
with a scheme (https:, mailto:) are not followed. Links inside code are no
links. Prints one line per broken link, FILE:LINE: ..., and exits 1 when
there is any.
"""
import os
import re
import sys
import unicodedata
from urllib.parse import unquote

FENCE = re.compile(r'^\s{0,3}(`{3,}|~{3,})')
HEADING = re.compile(r'^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$')
SETEXT = re.compile(r'^\s{0,3}(=+|-+)\s*$')
# [text](target "title") and ![alt](target); the text may hold brackets
# one deep ([`a[0]`](x)).
INLINE = re.compile(r'!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+"[^"]*")?\s*\)')
REFERENCE = re.compile(r'^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+".*")?\s*$')
HTML = re.compile(r'''\b(?:href|src)\s*=\s*["']([^"']*)["']''')
HTML_ID = re.compile(r'''\b(?:id|name)\s*=\s*["']([^"']+)["']''')
SCHEME = re.compile(r'^[A-Za-z][A-Za-z0-9+.-]*:|^//')
CODE_SPAN = re.compile(r'(`+)(.+?)\1')


def slug(text):
    """The anchor GitHub gives a heading: its text in lower case, without
    punctuation, spaces as hyphens."""
    text = CODE_SPAN.sub(lambda m: m.group(2), text)
    text = re.sub(r'!?\[([^\]]*)\]\([^)]*\)', r'\1', text)  # a link's text
    text = re.sub(r'<[^>]+>', '', text)  # inline HTML
    out = []
    for ch in text.lower():
        if ch in ' -_' or ch.isalnum() or unicodedata.category(ch).startswith('M'):
            out.append('-' if ch == ' ' else ch)
    return ''.join(out)


def blocks(lines):
    """Yields (line number, text) for every line outside fenced code, with
    code spans blanked out."""
    fence = None
    for number, line in enumerate(lines, 1):
        m = FENCE.match(line)
        if fence:
            if m and m.group(1)[0] == fence[0] and len(m.group(1)) >= len(fence):
                fence = None
            continue
        if m:
            fence = m.group(1)
            continue
        yield number, CODE_SPAN.sub(lambda s: ' ' * len(s.group(0)), line)


def anchors(path, cache={}):
    """The anchors a Markdown file has: its headings' and its ids."""
    if path in cache:
        return cache[path]
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    found, seen = set(), {}
    previous = None
    for number, text in blocks(lines):
        heading = None
        m = HEADING.match(lines[number - 1])
        if m:
            heading = m.group(2)
        elif previous is not None and previous.strip() and SETEXT.match(text) and \
                not HEADING.match(previous) and not previous.lstrip().startswith(('-', '*', '|', '>')):
            heading = previous.strip()
        if heading is not None:
            base = slug(heading)
            n = seen.get(base, 0)
            seen[base] = n + 1
            found.add(base if n == 0 else '%s-%d' % (base, n))
        for m in HTML_ID.finditer(text):
            found.add(m.group(1))
        previous = lines[number - 1]
    cache[path] = found
    return found


def links(path):
    """(line number, target) for each link of a Markdown file."""
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    for number, text in blocks(lines):
        for m in INLINE.finditer(text):
            yield number, m.group(1)
        m = REFERENCE.match(text)
        if m:
            yield number, m.group(1)
        for m in HTML.finditer(text):
            yield number, m.group(1)


def problems(path, root):
    """What is wrong with the links of one file: (line, text) pairs."""
    here = os.path.dirname(path)
    for number, target in links(path):
        if not target or SCHEME.match(target):
            continue
        name, _, anchor = target.partition('#')
        name = unquote(name)
        where = os.path.normpath(os.path.join(here, name)) if name else path
        shown = os.path.relpath(where, root)
        if not os.path.exists(where):
            yield number, '%s: no such file or folder' % target
            continue
        if not anchor:
            continue
        if os.path.isdir(where) or not where.endswith('.md'):
            yield number, '%s: #%s in %s, which is no Markdown file' % (target, anchor, shown)
        elif unquote(anchor) not in anchors(where):
            yield number, '%s: %s has no heading or id for #%s' % (target, shown, anchor)


def markdown_files(root):
    files = [os.path.join(root, n) for n in sorted(os.listdir(root)) if n.endswith('.md')]
    docs = os.path.join(root, 'docs')
    for folder, subfolders, names in os.walk(docs):
        subfolders.sort()
        files += [os.path.join(folder, n) for n in sorted(names) if n.endswith('.md')]
    return files


def main(argv):
    root = os.path.abspath(argv[1]) if len(argv) > 1 else \
        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    files = [os.path.abspath(f) for f in argv[2:]] or markdown_files(root)
    bad = 0
    count = 0
    for path in files:
        for number, text in problems(path, root):
            print('%s:%d: %s' % (os.path.relpath(path, root), number, text))
            bad += 1
        count += sum(1 for _ in links(path))
    if bad:
        print('%d broken of %d links in %d files' % (bad, count, len(files)))
        return 1
    print('%d links in %d files: all resolve' % (count, len(files)))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
