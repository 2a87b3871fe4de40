"""The README and docs/ as a reader meets them: the two commands first, every
command they give runs something that is there, every relative link leads
to a file and heading that are there, each docs/ page is reached from the
README, docs/benchmarks.md is in the form scripts/bench.py writes, the
sizes of what the build makes are rounded where they are quoted and hold
for what was just built, and the README's windows have their buttons."""

import json
import re
import unicodedata

import pytest
from PIL import Image

from winehost import benchpage, windowframe
from winehost.marrowlight import REPO

README = REPO / "README.md"
DOCS = REPO / "docs"
PAGES = [README] + sorted(DOCS.glob("*.md"))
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
    assert [p.name for p in PAGES[1:] if p.resolve() not in linked] == []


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


def test_a_new_benchmarks_file_gets_the_page_s_intro(tmp_path):
    """The intro is written once, in docs/benchmarks.md: a run into a new file takes it from there."""
    page = DOCS / "benchmarks.md"
    system, text = sorted(benchpage.sections_of(page.read_text()).items())[0]
    new = tmp_path / "new" / "benchmarks.md"
    benchpage.write_markdown(str(new), system, text)
    assert new.read_text() == benchpage.intro_of(page.read_text()) + "\n" + text


def readme_pictures():
    """The pictures the README shows, from docs/."""
    return sorted({(README.parent / target).resolve() for target in
                   (m.group(1) for line in text_lines(README) for m in LINK.finditer(line))
                   if target.endswith(".png")})


def test_the_readme_shows_its_four_pictures():
    assert [p.name for p in readme_pictures()] == [
        "direct3d-fullscreen.png", "direct3d-windowed.png", "opengl-fullscreen.png",
        "opengl-windowed.png"]


@pytest.mark.parametrize("picture", [p for p in readme_pictures() if "windowed" in p.name],
                         ids=lambda p: p.name)
def test_the_readme_s_windows_have_drawn_caption_buttons(picture):
    """Taken again (scripts/tour.py --pictures docs/) whenever Wine drew the
    frame without its fonts: the buttons then read 0, 1 and r."""
    with Image.open(picture) as img:
        rgb = img.convert("RGB")
    assert windowframe.glyph_faults(rgb, windowframe.frame_in_picture(rgb)) == []


# Sizes of what the build makes, quoted rounded ("about 120 KiB") and checked against the files
# just made: (page, the quote with the figure, the file, the unit in bytes).
BUILT_SIZES = [
    (README, r"marrowlight-VERSION-win32\.zip` \(about (\d+) KiB\)",
     "build/windows/marrowlight-*-win32.zip", 1024),
    (DOCS / "scripts.md", r"`marrowlight-VERSION-win32\.zip` \(about (\d+) KiB\)",
     "build/windows/marrowlight-*-win32.zip", 1024),
    (DOCS / "scripts.md", r"`marrowlight\.exe`, about (\d+) KB", "build/windows/marrowlight.exe",
     1000),
    (DOCS / "scripts.md", r"`marrowlight\.exe`, about (\d+) KB", "build/windows-clang/marrowlight.exe",
     1000),
    (DOCS / "scripts.md", r"the icon is about (\d+) KB", "app/marrowlight.ico", 1000),
]
ROUNDING = (0.8, 1.25)  # what "about N" covers
EXACT_SIZE = re.compile(r"\b\d{1,3}(?:,\d{3})+ bytes")
MEASURED_PAGES = (DOCS / "benchmarks.md",)  # rewritten with the figures of each bench run


@pytest.mark.parametrize("page, quote, built, unit", BUILT_SIZES,
                         ids=["%s %s" % (p.name, b) for p, _, b, _ in BUILT_SIZES])
def test_a_quoted_size_holds_for_what_was_built(page, quote, built, unit):
    found = re.search(quote, page.read_text())
    assert found, "%s no longer quotes %s" % (page.name, quote)
    files = sorted(REPO.glob(built))
    if not files:
        pytest.skip("%s is not built" % built)
    size = files[-1].stat().st_size / unit
    low, high = (int(found.group(1)) * r for r in ROUNDING)
    assert low <= size <= high, "%s says about %s, %s is %.0f" % (
        page.name, found.group(1), files[-1].name, size)


@pytest.mark.parametrize("page", [p for p in PAGES if p not in MEASURED_PAGES],
                         ids=lambda p: p.name)
def test_no_page_quotes_a_size_to_the_byte(page):
    """A size to the byte drifts with every build and compiler: round it."""
    assert EXACT_SIZE.findall(page.read_text()) == []
