"""docs/benchmarks.md as scripts/bench.py writes it: the text of
docs/benchmarks-intro.md, then one section per system ("## " and the
system's name), sorted; a run rewrites its own system's section and keeps
the others'.

    benchpage.write_markdown(path, benchpage.system_name(),
                             benchpage.section(system, ["Measured on ...", "", "| ... |"]))
    benchpage.sections_of(text)      # {system: its section}
"""

import os
import pathlib
import platform

REPO = pathlib.Path(__file__).resolve().parents[2]
INTRO = REPO / "docs" / "benchmarks-intro.md"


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


def sections_of(text):
    """{system: its section's text} of a benchmarks file."""
    out = {}
    for chunk in ("\n" + text).split("\n## ")[1:]:
        out[chunk.split("\n", 1)[0].strip()] = "## " + chunk.rstrip("\n") + "\n"
    return out


def write_markdown(path, system, new_section):
    """Rewrites this system's section of the file, keeping the other systems'."""
    sections = {}
    if os.path.isfile(path):
        with open(path) as f:
            sections = sections_of(f.read())
    sections[system] = new_section
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w") as f:
        f.write(INTRO.read_text() + "\n" + "\n".join(sections[k] for k in sorted(sections)))
