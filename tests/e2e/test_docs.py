"""The README and docs/ as a reader meets them: the two commands first, every
command they give runs something that is there, every relative link leads
to a file and heading that are there, each docs/ page is reached from the
README, and docs/benchmarks.md is in the form scripts/bench.py writes."""

import json
import re
import unicodedata

import pytest

from winehost import benchpage
from winehost.marrowlight import REPO

README = REPO / "README.md"
DOCS = REPO / "docs"
PAGES = [README] + sorted(DOCS.glob("*.md"))
BENCH_INTRO = DOCS / "benchmarks-intro.md"  # the head of benchmarks.md, which bench.py writes
FIRST_LINES = 12  # where a reader looks for how to start
TWO_COMMANDS = ("./scripts/run.sh", "./scripts/test.sh")
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6} +(.*?) *#*$")
FENCE = re.compile(r"^```")
SCRIPT = re.compile(r"(?<![\w/.])(?:\./)?((?:scripts|\.ci)/[\w.-]+)")
PRESET = re.compile(r"--preset[ =]([\w-]+)")
EXTERNAL = re.compile(r"^[a-z][a-z0-9+.-]*:", re.I)  # https:, mailto:, ...


def text_lines(page):
    """The page's lines outside fenced code blocks."""
    inside, lines = False, []
    for line in page.read_text().splitlines():
        if FENCE.match(line):
            inside = not inside
        elif not inside:
            lines.append(line)
    return lines


def anchor(heading):
    """The anchor GitHub gives a heading: lower case, without punctuation but
    hyphens and underscores, spaces as hyphens."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading).lower()
    kept = "".join(c for c in text if c in " -_" or unicodedata.category(c)[0] in "LN")
    return kept.replace(" ", "-")


def anchors(page):
    """Every anchor of a page's headings; a repeated one gets -1, -2, ..."""
    seen, found = {}, set()
    for line in text_lines(page):
        m = HEADING.match(line)
        if m:
            base = anchor(m.group(1))
            found.add(base if base not in seen else "%s-%d" % (base, seen[base]))
            seen[base] = seen.get(base, 0) + 1
    return found


def relative_links(page):
    return [target for line in text_lines(page) for target in LINK.findall(line)
            if not EXTERNAL.match(target)]


def test_the_two_commands_come_first():
    head = "\n".join(README.read_text().splitlines()[:FIRST_LINES])
    assert [c for c in TWO_COMMANDS if c not in head] == [], head


@pytest.mark.parametrize("page", PAGES, ids=lambda p: p.name)
def test_every_relative_link_resolves(page):
    broken = []
    for target in relative_links(page):
        path, _, fragment = target.partition("#")
        linked = (page.parent / path).resolve() if path else page
        if not linked.exists():
            broken.append("%s: no file %s" % (target, linked))
        elif fragment and linked.suffix == ".md" and fragment not in anchors(linked):
            broken.append("%s: no heading with that anchor in %s" % (target, linked.name))
    assert broken == []


def test_every_docs_page_is_reached_from_the_readme():
    linked = {(README.parent / t.partition("#")[0]).resolve() for t in relative_links(README)}
    pages = [p for p in PAGES[1:] if p != BENCH_INTRO]
    assert [p.name for p in pages if p.resolve() not in linked] == []


@pytest.mark.parametrize("page", PAGES, ids=lambda p: p.name)
def test_every_script_and_preset_named_is_there(page):
    text = page.read_text()
    missing = [s for s in sorted(set(SCRIPT.findall(text))) if not (REPO / s).is_file()]
    presets = json.loads((REPO / "CMakePresets.json").read_text())
    known = {p["name"] for kind in ("configurePresets", "buildPresets", "testPresets")
             for p in presets.get(kind, ())}
    assert (missing, set(PRESET.findall(text)) - known) == ([], set())


def test_benchmarks_page_is_as_bench_writes_it(tmp_path):
    """bench.py rewrites its system's section and keeps the intro and the others."""
    page = DOCS / "benchmarks.md"
    sections = benchpage.sections_of(page.read_text())
    assert sections, "no system's section in %s" % page
    copy = tmp_path / "benchmarks.md"
    copy.write_text(page.read_text())
    system = sorted(sections)[0]
    benchpage.write_markdown(str(copy), system, sections[system])
    assert copy.read_text() == page.read_text()
