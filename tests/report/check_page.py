#!/usr/bin/env python3
"""Checks the report's page, as Chromium rendered it, against --json and the text.

check_page.py REPORT.json REPORT.txt DOM.html
"""
import json
import re
import sys
from html.parser import HTMLParser


class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags = set()
        self.figures = {}
        self.rows = {"port": [], "failure": [], "skipped": [], "serial": []}
        self.warnings = 0
        self.text = []
        self._figure = None
        self._row = None
        self._cells = None

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        attrs = dict(attrs)
        if "data-figure" in attrs:
            self._figure = attrs["data-figure"]
            self.figures[self._figure] = ""
        if "data-warning" in attrs:
            self.warnings += 1
        for kind in self.rows:
            if "data-" + kind in attrs:
                self._row = kind
                self._cells = []
        if tag == "td" and self._cells is not None:
            self._cells.append("")

    def handle_endtag(self, tag):
        if tag == "span":
            self._figure = None
        if tag == "tr" and self._row:
            self.rows[self._row].append(self._cells)
            self._row = None
            self._cells = None

    def handle_data(self, data):
        self.text.append(data)
        if self._figure:
            self.figures[self._figure] += data
        if self._cells:
            self._cells[-1] += data


def main():
    report_path, text_path, dom_path = sys.argv[1:4]
    report = next(e for e in map(json.loads, open(report_path, encoding="utf-8"))
                  if e.get("event") == "report")
    text = open(text_path, encoding="utf-8").read()
    page = Page()
    page.feed(open(dom_path, encoding="utf-8").read())
    problems = []

    def expect(what, got, want):
        if got != want:
            problems.append("%s: the page says %r, the report %r" % (what, got, want))

    expect("boards", page.figures.get("boards"), str(report["boards"]))
    expect("verified", page.figures.get("verified"), str(report["verified"]))
    expect("first-pass yield", page.figures.get("first_pass_yield"),
           "%.1f%%" % report["first_pass_yield"])
    expect("runs failed", page.figures.get("runs_failed"),
           "%d of %d" % (report["runs_failed"], report["runs"]))
    expect("median", page.figures.get("median"), "%.2f s" % report["seconds"]["median"])
    expect("95th percentile", page.figures.get("p95"), "%.2f s" % report["seconds"]["p95"])
    expect("ports", [(c[0], int(c[1]), int(c[2])) for c in page.rows["port"]],
           [(p["port"] or "(no port)", p["runs"], p["failed"]) for p in report["ports"]])
    expect("failures", [(c[0], c[1], int(c[2])) for c in page.rows["failure"]],
           [(f["result"], f["phase"], f["runs"]) for f in report["failures"]])
    expect("serials", [(c[0], int(c[2])) for c in page.rows["serial"]],
           [(s["serial"], s["failed"]) for s in report["serials"]])
    expect("skipped lines", [int(c[1]) for c in page.rows["skipped"]],
           [s["line"] for s in report["skipped"]])
    expect("warnings", page.warnings, len(report["warnings"]))

    # The text summary tells the same figures.
    for label, value in (("boards", report["boards"]), ("verified", report["verified"])):
        if not re.search(r"^%s: %d$" % (label, value), text, re.M):
            problems.append("the text has no line %s: %d" % (label, value))
    if ("first-pass yield: %.1f%%" % report["first_pass_yield"]) not in text:
        problems.append("the text's yield differs")
    if ("median %.2f s, 95th percentile %.2f s" % (report["seconds"]["median"],
                                                   report["seconds"]["p95"])) not in text:
        problems.append("the text's times differ")

    # Markup from the files is text on the page, never elements; no script.
    for tag in ("script", "img", "b", "u", "iframe", "link"):
        if tag in page.tags:
            problems.append("the page holds a <%s> element" % tag)
    shown = "".join(page.text)
    for hostile in ("<b>S&1</b>", "<u>station-2</u>"):
        if hostile not in shown:
            problems.append("%r is not shown as text" % hostile)
    if "svg" not in page.tags:
        problems.append("the page has no pictures")

    for problem in problems:
        print("FAIL: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
