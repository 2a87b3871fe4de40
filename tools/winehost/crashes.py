"""Crashes under Wine, and which process they were. Wine writes "starting
debugger" to a process's trace when it faults, and its service processes
(explorer, services, winedevice, plugplay) write to the trace of the run that
started them, so the mark alone cannot say whose crash it was. The harness's
prefixes (DEBUGGER_SETTINGS) start Wine's debugger without a dialog, with
the COMMANDS a Session puts into the prefix's C: drive (write_commands), and
send its report to REPORT_FILE there; a Session links that file into its work
dir, so that it stays. A report names the process and thread
that faulted, the fault and the backtrace:

    reports = crashes.parse(text)     # the complete Reports in a report file
    [r for r in reports if r.of("marrowlight.exe")]
    r.summary()    # "marrowlight.exe (pid 0020), thread 0024: page fault on ... Backtrace: ..."
"""

import re
from dataclasses import dataclass

MARK = "starting debugger"  # what Wine writes to the trace when a process faults
REPORT_FILE = "crashes.txt"  # in the prefix's drive_c
COMMANDS_FILE = "crash-commands.txt"  # in the prefix's drive_c: what the debugger prints
# What `winedbg --auto` prints, without its race: --auto ends its wait for
# the exception at the first debug event after the attach that is neither
# the exception nor a process's, thread's or DLL's start, and then reports
# without the fault or a backtrace ("Couldn't get first exception ... No
# backtrace available"). Under Wine 10 the thread that breaks in for the
# attach can end before the faulting thread's exception comes: on 6 busy
# CPUs in 25 of 80 crashes. Given the same commands in a file, the debugger
# waits for the exception itself (80 of 80 reported in full, same load).
# The report ends with a line of its own (Wine 8's debugger has no "info system").
END_LINE = "End of the report."
COMMANDS = ("echo Modules:", "info share", "echo Threads:", "info threads",
            "echo " + END_LINE, "detach")
# Wine gives the debugger an environment without PATH (seen under Wine 8), hence the
# full path; cmd gives the redirection, as the debugger writes to its standard output.
DEBUGGER = ("cmd /c C:\\windows\\{folder}\\winedbg.exe --file C:\\" + COMMANDS_FILE
            + " %ld %ld >> C:\\" + REPORT_FILE + " 2>&1")


def _aedebug(folder):
    return {"Debugger": DEBUGGER.format(folder=folder), "Auto": "1"}


# {hive: {key: {value: data}}}: Wine 8 shows a crash dialog and prints nothing without the first.
# A 32-bit program in a 64-bit prefix (a WoW64 Wine's) reads HKLM\Software under Wow6432Node,
# and its system32 is the 32-bit one, whose debugger given a command file cannot attach there
# ("Can't attach process: error 5"): that key starts the 64-bit one, through sysnative. In a
# 32-bit prefix the key is there unread.
DEBUGGER_SETTINGS = {
    "user": {r"Software\Wine\WineDbg": {"ShowCrashDialog": 0}},
    "machine": {r"Software\Microsoft\Windows NT\CurrentVersion\AeDebug": _aedebug("system32"),
                r"Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug":
                    _aedebug("sysnative")},
}
BACKTRACE_LINES = 12  # of a summary

_START_RE = re.compile(r"^Unhandled exception: (.*?)\.?\s*$", re.M)
_PROCESS_RE = re.compile(r"^([0-9a-f]{8}) (\(D\) )?(.*?)\s*$")
_THREAD_RE = re.compile(r"^\t([0-9a-f]{8})\s+-?\d+\s*(<==)?\s*(.*?)\s*$")


@dataclass(frozen=True)
class Report:
    """One crash as Wine's debugger reported it."""
    process: str      # the file name of the faulting process's exe, e.g. "marrowlight.exe"
    pid: str          # Windows process id, hex as Wine shows it
    thread: str       # the faulting thread's id, hex
    thread_name: str  # its name, "" when it has none
    fault: str        # e.g. "page fault on write access to 0x00000004 in 32-bit code (0x00401670)"
    backtrace: tuple  # its lines, innermost frame first
    text: str         # the whole report

    def of(self, exe):
        """True when the crash was in a process of this exe (a path or a name)."""
        return self.process.lower() == re.split(r"[\\/]", str(exe))[-1].lower()

    def summary(self):
        who = "%s (pid %s)" % (self.process, self.pid) if self.process else \
            "a process the debugger did not name"
        thread = self.thread or "?"
        if self.thread_name:
            thread += " (%s)" % self.thread_name
        frames = " / ".join(line.strip() for line in self.backtrace[:BACKTRACE_LINES])
        return "%s, thread %s: %s. Backtrace: %s" % (who, thread, self.fault, frames or "none")


def parse(text):
    """The complete Reports in the text of a report file, in order (one
    still being written is left out)."""
    starts = [m.start() for m in _START_RE.finditer(text)] + [len(text)]
    reports = []
    for begin, end in zip(starts, starts[1:]):
        chunk = text[begin:end]
        if END_LINE in chunk:
            reports.append(_report(chunk))
    return reports


def _report(chunk):
    lines = chunk.splitlines()
    fault = _START_RE.match(lines[0]).group(1)
    process, pid, thread, thread_name = "", "", "", ""
    in_crashed = False
    for line in _section(lines, "Threads:"):
        p = _PROCESS_RE.match(line)
        if p:
            in_crashed = bool(p.group(2))
            if in_crashed:
                pid, process = p.group(1), re.split(r"[\\/]", p.group(3))[-1]
            continue
        t = _THREAD_RE.match(line)
        if t and in_crashed and t.group(2):
            thread, thread_name = t.group(1), t.group(3)
    backtrace = [line for line in _section(lines, "Backtrace:") if re.match(r"^(=>| )\s*\d+ ", line)]
    return Report(process, pid, thread, thread_name, fault, tuple(backtrace), chunk)


def _section(lines, title):
    """The lines after the line `title` up to the next section's title."""
    try:
        first = lines.index(title) + 1
    except ValueError:
        return []
    out = []
    for line in lines[first:]:
        if re.match(r"^[A-Z][A-Za-z ]*:$", line):
            break
        out.append(line)
    return out


def marks(trace):
    """The lines of a trace where Wine said it started its debugger."""
    return [line for line in trace.splitlines() if MARK in line]


def write_commands(drive_c):
    """Puts the debugger's COMMANDS into a prefix's C: drive (a folder)."""
    with open("%s/%s" % (drive_c, COMMANDS_FILE), "w", encoding="utf-8") as f:
        f.write("\n".join(COMMANDS) + "\n")
