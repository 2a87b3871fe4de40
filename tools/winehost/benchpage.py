"""docs/benchmarks.md as scripts/bench.py writes it: its intro, then one
section per system ("## " and the system's name), sorted; a run rewrites its
own system's section and keeps the intro and the others'. The intro is the
text above the first section, written in docs/benchmarks.md alone: a run
keeps that of the file it writes, or takes that of docs/benchmarks.md for a
new file.

    benchpage.write_markdown(path, benchpage.system_name(),
                             benchpage.section(system, ["Measured on ...", "", "| ... |"]))
    benchpage.sections_of(text)      # {system: its section}
"""

import os
import pathlib
import platform

REPO = pathlib.Path(__file__).resolve().parents[2]
PAGE = REPO / "docs" / "benchmarks.md"


def system_name():
    try:
        return platform.freedesktop_os_release()["PRETTY_NAME"]
    except (OSError, KeyError):
        return platform.system()


def machine():
    model = platform.processor() or platform.machine()
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") // 1024 ** 3
    return "%s, %d CPUs, %d GiB RAM, Linux %s, Mesa llvmpipe on Xvfb" % (
        model, os.cpu_count(), mem, platform.release())


def section(system, body_lines):
    return "## %s\n\n%s\n" % (system, "\n".join(body_lines).rstrip("\n"))


def intro_of(text):
    """The text of a benchmarks file above its first system's section."""
    return ("\n" + text).split("\n## ", 1)[0][1:].rstrip("\n") + "\n"


def sections_of(text):
    """{system: its section's text} of a benchmarks file."""
    out = {}
    for chunk in ("\n" + text).split("\n## ")[1:]:
        out[chunk.split("\n", 1)[0].strip()] = "## " + chunk.rstrip("\n") + "\n"
    return out


def write_markdown(path, system, new_section):
    """Rewrites this system's section of the file, keeping its intro and the other systems'."""
    text = ""
    if os.path.isfile(path):
        with open(path) as f:
            text = f.read()
    sections = sections_of(text)
    intro = intro_of(text) if intro_of(text).strip() else intro_of(PAGE.read_text())
    sections[system] = new_section
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w") as f:
        f.write(intro + "\n" + "\n".join(sections[k] for k in sorted(sections)))
