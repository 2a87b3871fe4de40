"""Linux processes of a Wine run: ending them by their id, finding the one
that runs the exe, and reading its CPU time, threads and memory from /proc."""

import os
import signal
import subprocess
import time

from .waiting import wait_until

END_TIMEOUT = 5.0
_CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def end(proc, timeout=END_TIMEOUT):
    """Ends one child process (a Popen) by its pid: SIGTERM, then SIGKILL.
    Safe to call again or on a process that has already ended."""
    if proc is None or proc.poll() is not None:
        return
    try:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=timeout)
    except ProcessLookupError:
        pass


def end_pid(pid, timeout=END_TIMEOUT):
    """Ends a process that is not our child, by its pid: SIGTERM, then SIGKILL."""
    if not alive(pid):
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + timeout
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        if not alive(pid):
            return


def alive(pid):
    """True while the process exists and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def _stat_fields(path):
    """(name, fields after the name) of a /proc stat file."""
    with open(path) as f:
        stat = f.read()
    return stat[stat.index("(") + 1:stat.rindex(")")], stat.rsplit(")", 1)[1].split()


def children(pid):
    """Pids of a process's children (of all its threads)."""
    out = []
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, tid)) as f:
                out += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return out


def program_pid(launcher_pid, exe_name):
    """The Linux process running a Windows exe started as `wine exe`, or None.
    The wine launcher execs into the loader, so normally it keeps the
    launcher's pid; otherwise it is the descendant whose name is the exe's
    (cut to the 15 characters the kernel keeps)."""
    name = os.path.basename(exe_name)[:15]
    todo = [launcher_pid]
    while todo:
        pid = todo.pop(0)
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().strip() == name:
                    return pid
        except OSError:
            continue
        todo += children(pid)
    return None


def command_line(pid):
    """The process's argv."""
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        return [a.decode(errors="replace") for a in f.read().split(b"\0") if a]


def cpu_seconds(pid):
    """utime + stime of a process (all its threads), in seconds."""
    _, fields = _stat_fields("/proc/%d/stat" % pid)
    return (int(fields[11]) + int(fields[12])) / _CLOCK_TICKS


def thread_times(pid):
    """{thread id: (name, CPU seconds)} of a process's threads."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            name, fields = _stat_fields("/proc/%d/task/%s/stat" % (pid, tid))
        except (OSError, ValueError):
            continue  # the thread ended while we looked
        out[int(tid)] = (name, (int(fields[11]) + int(fields[12])) / _CLOCK_TICKS)
    return out


def _status_value(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return None


def thread_count(pid):
    """Number of threads of a process."""
    return _status_value(pid, "Threads")


def resident_kib(pid):
    """VmRSS of a process in KiB."""
    return _status_value(pid, "VmRSS")


def peak_address_space_kib(pid):
    """VmPeak of a process in KiB: the most address space it has had at once."""
    return _status_value(pid, "VmPeak")


def steady_resident_kib(pid, timeout=10.0, spread_kib=512, interval=0.1):
    """The resident size once three readings `interval` apart agree within
    spread_kib (making a Direct3D device takes tens of megabytes for a
    moment); the smallest of the three."""
    readings = []

    def steady():
        readings.append(resident_kib(pid))
        last = readings[-3:]
        assert len(last) == 3 and max(last) - min(last) < spread_kib, "readings %s KiB" % last
        return min(last)

    return wait_until(steady, timeout, interval=interval,
                      what="the resident size of process %d to settle" % pid)


def wineserver_pid(prefix_path):
    """The wineserver serving a prefix, or None: its working directory is the
    server directory named after the prefix's device and inode."""
    try:
        st = os.stat(prefix_path)
    except OSError:
        return None
    suffix = "/server-%x-%x" % (st.st_dev, st.st_ino)
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/cwd" % entry).endswith(suffix):
                    return int(entry)
            except OSError:
                pass
    return None
