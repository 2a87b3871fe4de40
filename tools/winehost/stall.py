"""Where a program that stopped making progress is: Wine's debugger attached
to it for a backtrace of each of its Windows threads, and the kernel's view of
every Linux thread of its process (name, state and nice value, the wait it
sleeps in, its system call, and its kernel stack where this user may read
it), written to a file beside its log for the failure to name.

    path = stall.post_mortem(run.session.wine_env(), pid, "recreate.exe", "WORK/recreate-0.stall")

winedbg attaches to a live process with a command file (attach, bt all,
detach); "bt all" walks every process of the prefix, so only the sections of
the program's own process are kept.
"""

import re
import subprocess

from . import process

DEBUGGER_TIMEOUT = 90.0
PROCESS_LINE = re.compile(r"^[ =]([0-9a-f]{8}) +\d+ +(?:\\_ )?'([^']*)'", re.M)
THREAD_HEADER = re.compile(r"^Backtracing for thread ([0-9a-f]+) in process ([0-9a-f]+)", re.M)
THREAD_FILES = ("syscall", "stack")


def windows_pid(env, exe_name):
    """The Windows process id of the exe's process in this prefix, or None."""
    listing = debugger(env, ["--command", "info process"])
    for wpid, name in PROCESS_LINE.findall(listing):
        if name.lower() == exe_name.lower():
            return int(wpid, 16)
    return None


def debugger(env, args):
    """What winedbg printed, or what kept it from printing."""
    try:
        res = subprocess.run(["winedbg", *args], env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=DEBUGGER_TIMEOUT)
    except (OSError, subprocess.TimeoutExpired) as e:
        return "winedbg: %s\n" % e
    return res.stdout + res.stderr


def windows_backtraces(env, exe_name, commands_path):
    """winedbg's backtrace of each Windows thread of the exe's process (its
    commands in a file at commands_path)."""
    wpid = windows_pid(env, exe_name)
    if wpid is None:
        return "winedbg lists no process %s\n" % exe_name
    with open(commands_path, "w") as f:
        f.write("attach 0x%x\nbt all\ndetach\nquit\n" % wpid)
    return own_sections(debugger(env, ["--file", commands_path]), wpid)


def own_sections(text, wpid):
    """The parts of `bt all` about the threads of process `wpid`."""
    heads = list(THREAD_HEADER.finditer(text))
    kept = [text[h.start():(heads[i + 1].start() if i + 1 < len(heads) else len(text))]
            for i, h in enumerate(heads) if int(h.group(2), 16) == wpid]
    return "".join(kept) if kept else text


def linux_threads(pid):
    """Each thread of the Linux process: what process.thread_states says of
    it, its system call and its kernel stack (where readable)."""
    out = []
    for tid, state in process.thread_states_by_id(pid):
        extra = {}
        for name in THREAD_FILES:
            try:
                with open("/proc/%d/task/%d/%s" % (pid, tid, name)) as f:
                    extra[name] = f.read().strip()
            except OSError as e:
                extra[name] = "(%s)" % e.strerror
        out.append("thread %d %s; syscall %s\n%s\n"
                   % (tid, state, extra["syscall"], extra["stack"]))
    return "".join(out)


def status(pid):
    """The lines of /proc/PID/status about its memory and threads."""
    with open("/proc/%d/status" % pid) as f:
        return "".join(line for line in f if line.startswith(("Vm", "Threads", "State")))


def post_mortem(env, pid, exe_name, path):
    """Writes the stuck process's state to `path`; the path, or None when it has gone."""
    try:
        linux = status(pid) + "\n" + linux_threads(pid)
    except OSError:
        return None
    windows = windows_backtraces(env, exe_name, path + ".winedbg")
    with open(path, "w") as f:
        f.write("== Linux process %d\n%s\n== Windows threads (winedbg)\n%s" % (pid, linux, windows))
    return path
