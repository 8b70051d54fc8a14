#!/usr/bin/env python3
"""Checks the relative links of Markdown pages: each must lead to a file or
folder that exists, and a link to a heading (page.md#heading, #heading) to a
heading of that page, named as GitHub names its anchors. Links in code
(fenced blocks, `spans`) and links with a scheme (https:, mailto:) are not
checked.

    tools/check-links.py [PAGE.md...]   (default: README.md and docs/*.md)

Prints each broken link as FILE:LINE: ... and exits with 1 when there is one.
"""
import pathlib
import re
import sys
import urllib.parse

FENCE = re.compile(r"^\s{0,3}(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:|^//")


def prose_lines(text):
    """The lines outside fenced code blocks, with their numbers."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        match = FENCE.match(line)
        if match:
            if fence is None:
                fence = match.group(1)
            elif match.group(1) == fence:
                fence = None
            continue
        if fence is None:
            yield number, line


def anchors(page):
    """The anchors GitHub gives the headings of a page: lowercase, all but
    letters, digits, spaces, hyphens and underscores dropped, spaces made
    hyphens; a repeated one gets -1, -2, ..."""
    seen = {}
    result = set()
    for _, line in prose_lines(page.read_text(encoding="utf-8")):
        match = HEADING.match(line)
        if not match:
            continue
        title = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", match.group(2))
        slug = re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


def broken_links(page):
    """(line, target, why) for each broken link of page, and how many links
    were checked."""
    found = []
    checked = 0
    for number, line in prose_lines(page.read_text(encoding="utf-8")):
        prose = CODE_SPAN.sub("", line)
        targets = [m.group(1) for m in INLINE_LINK.finditer(prose)]
        reference = REFERENCE.match(prose)
        if reference:
            targets.append(reference.group(1))
        for target in targets:
            if SCHEME.match(target):
                continue
            checked += 1
            path, _, anchor = target.partition("#")
            path = urllib.parse.unquote(path)
            linked = (page.parent / path) if path else page
            if not linked.exists():
                found.append((number, target, "no such file"))
            elif anchor and linked.is_file() and linked.suffix == ".md":
                if urllib.parse.unquote(anchor) not in anchors(linked):
                    found.append((number, target, f"no heading '{anchor}' in {linked.name}"))
    return found, checked


def main(arguments):
    root = pathlib.Path(__file__).resolve().parent.parent
    pages = [pathlib.Path(a) for a in arguments] or [root / "README.md", *sorted((root / "docs").glob("*.md"))]
    broken = 0
    checked = 0
    for page in pages:
        found, count = broken_links(page)
        checked += count
        for number, target, why in found:
            print(f"{page}:{number}: broken link '{target}': {why}")
            broken += 1
    if broken:
        print(f"{broken} of {checked} links broken", file=sys.stderr)
        return 1
    print(f"{checked} relative links in {len(pages)} pages lead where they say")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
