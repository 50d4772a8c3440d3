#!/usr/bin/env python3
"""markdown_test.py SOURCE: every Markdown file of the tree, as GitHub's
Markdown (cmark-gfm with its table extension) reads it: each code fence is
closed by a fence of its own, and every table-looking line is part of a
table. A fence left open turns the rest of the file into code, and a table
cut off or swallowed by a code block shows as text; both are found in the
parser's own reading (its source positions), not by matching the text.
The checker first shows that it finds those faults in files made to have
them."""

import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

NS = "{http://commonmark.org/xml/1.0}"


def parse(path):
    out = subprocess.run(["cmark-gfm", "-e", "table", "--to", "xml", "--sourcepos", path],
                         check=True, capture_output=True).stdout
    return ET.fromstring(out)


def span(node):
    """First and last source line of a node (1-based)."""
    start, end = node.get("sourcepos").split("-")
    return int(start.split(":")[0]), int(end.split(":")[0])


def fence(line):
    """The fence a line opens or closes (its character and length), or None."""
    s = line.lstrip(" ")
    if len(line) - len(s) > 3 or s[:1] not in ("`", "~"):
        return None
    n = len(s) - len(s.lstrip(s[0]))
    return (s[0], n) if n >= 3 else None


def table_looking(line):
    """A row of a table: it starts with a pipe (after a list's indent)."""
    return line.lstrip(" ").startswith("|")


def problems(path, name):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    doc = parse(path)
    found = []
    code, tables = [], []
    for node in doc.iter():
        if node.tag == NS + "code_block":
            code.append(span(node))
        elif node.tag == NS + "table":
            tables.append(span(node))
    for first, last in code:
        opened = fence(lines[first - 1])
        if opened is None:
            continue  # an indented block has no fences
        closed = fence(lines[last - 1]) if last > first else None
        if closed is None or closed[0] != opened[0] or closed[1] < opened[1]:
            found.append(f"{name}:{first}: the code fence opened here is never closed "
                         f"(the code runs on to line {last})")

    def within(spans, n):
        return any(a <= n <= b for a, b in spans)

    for n, line in enumerate(lines, 1):
        if table_looking(line) and not within(tables, n):
            where = "inside a code block" if within(code, n) else "outside any table"
            found.append(f"{name}:{n}: a table row {where}: {line.strip()[:60]}")
    return found


# Files with the faults the check is for, and one without.
SELF_TEST = [
    ("fence left open",
     "# T\n\n```\ncode\n```\n\ntext\n\n```\nopen\n\n| a | b |\n|---|---|\n| 1 | 2 |\n",
     ["the code fence opened here is never closed", "a table row inside a code block"]),
    ("a fence missing at the end of a block",
     "```\none\n\nprose\n\n```\ntwo\n```\n\n| a | b |\n|---|---|\n",
     ["the code fence opened here is never closed", "a table row inside a code block"]),
    ("two fences missing: the rest pair up wrongly",
     "```\na\n\n| x | y |\n|---|---|\n\n```\nb\n\n```\nc\n```\n",
     ["a table row inside a code block"]),
    ("a closing fence shorter than the opening one",
     "````\ncode\n```\n",
     ["the code fence opened here is never closed"]),
    ("a table cut by a blank line",
     "| a | b |\n|---|---|\n| 1 | 2 |\n\n| 3 | 4 |\n",
     ["a table row outside any table"]),
    ("no delimiter row", "| a | b |\n| 1 | 2 |\n", ["a table row outside any table"]),
    ("sound", "# T\n\n1. a step:\n\n   ```\n   make deb\n   ```\n\n| a | b |\n|:--|--:|\n| 1 | 2 |\n\n"
     "    indented code\n\n~~~~\n```\n~~~~\n\n- a list\n\n  | c | d |\n  |---|---|\n", []),
]


def self_test():
    ok = True
    with tempfile.TemporaryDirectory() as d:
        for name, text, want in SELF_TEST:
            path = os.path.join(d, "case.md")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            got = problems(path, name)
            kinds = sorted({w for w in want if any(w in g for g in got)})
            if kinds != sorted(set(want)) or (not want and got):
                print(f"FAIL: self-test '{name}': wanted {want}, found {got}")
                ok = False
    return ok


def markdown_files(src):
    try:
        out = subprocess.run(["git", "-C", src, "ls-files", "-z", "--", "*.md"], check=True,
                             capture_output=True).stdout.decode()
        names = [n for n in out.split("\0") if n]
        if names:
            return names
    except (OSError, subprocess.CalledProcessError):
        pass
    # A tree without git: every Markdown file but the build folders'.
    names = []
    for root, dirs, files in os.walk(src):
        rel = os.path.relpath(root, src)
        dirs[:] = [x for x in dirs if not (rel == "." and (x.startswith("build") or x.startswith(".")))]
        names += [os.path.normpath(os.path.join(rel, f)) for f in files if f.endswith(".md")]
    return sorted(names)


def main():
    src = sys.argv[1]
    ok = self_test()
    files = markdown_files(src)
    if not files:
        print(f"FAIL: no Markdown files found in {src}")
        ok = False
    for name in files:
        for p in problems(os.path.join(src, name), name):
            print("FAIL: " + p)
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
