"""Linux processes of a Wine run: ending them by their id, finding the one
that runs the exe, and its CPU time (also per second over a period: Usage),
threads and memory (also mapping by mapping), through psutil; /proc is read here only for what psutil does not
give (VmPeak, thread names)."""

import os
import signal
import subprocess
import time

import psutil

from .waiting import wait_until

END_TIMEOUT = 5.0
COMM_LENGTH = 15  # of a process's name, as the kernel keeps it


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
        return psutil.Process(pid).status() != psutil.STATUS_ZOMBIE
    except psutil.Error:
        return False


def program_pid(launcher_pid, exe_name):
    """The Linux process running a Windows exe started as `wine exe`, or None.
    The wine launcher execs into the loader, so normally it keeps the
    launcher's pid; otherwise it is the descendant whose name is the exe's
    (cut to the characters the kernel keeps)."""
    name = os.path.basename(exe_name)[:COMM_LENGTH]
    try:
        launcher = psutil.Process(launcher_pid)
        tree = [launcher] + launcher.children(recursive=True)
    except psutil.Error:
        return None
    for p in tree:
        try:
            if p.name()[:COMM_LENGTH] == name:
                return p.pid
        except psutil.Error:
            continue  # it ended while we looked
    return None


def command_line(pid):
    """The process's argv."""
    return psutil.Process(pid).cmdline()


def cpu_seconds(pid):
    """User and system CPU time of a process (all its threads), in seconds."""
    t = psutil.Process(pid).cpu_times()
    return t.user + t.system


def _thread_name(pid, tid):
    try:
        with open("/proc/%d/task/%d/comm" % (pid, tid)) as f:
            return f.read().rstrip("\n")
    except OSError:
        return None  # the thread ended while we looked


def thread_times(pid):
    """{thread id: (name, CPU seconds)} of a process's threads."""
    out = {}
    for t in psutil.Process(pid).threads():
        name = _thread_name(pid, t.id)
        if name is not None:
            out[t.id] = (name, t.user_time + t.system_time)
    return out


def thread_count(pid):
    """Number of threads of a process."""
    return psutil.Process(pid).num_threads()


def low_priority_threads(pid):
    """{thread id: name} of a process's threads that run below its main thread:
    a higher nice value, or the idle scheduling class."""
    main = os.getpriority(os.PRIO_PROCESS, pid)
    out = {}
    for t in psutil.Process(pid).threads():
        try:
            low = (os.getpriority(os.PRIO_PROCESS, t.id) > main
                   or os.sched_getscheduler(t.id) == os.SCHED_IDLE)
        except OSError:
            continue  # the thread ended while we looked
        if low:
            out[t.id] = _thread_name(pid, t.id)
    return out


def thread_states(pid):
    """What each of a process's threads is doing: "name state/nice wchan"
    (R running, S waiting, D in the kernel; wchan where it waits), for a
    failure that says where a process stopped."""
    return [state for _, state in thread_states_by_id(pid)]


def thread_states_by_id(pid):
    """[(thread id, thread_states' text)] of a process's threads."""
    out = []
    try:
        threads = psutil.Process(pid).threads()
    except psutil.Error:
        return out  # it has ended
    for t in threads:
        base = "/proc/%d/task/%d/" % (pid, t.id)
        try:
            with open(base + "stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(base + "wchan") as f:
                wchan = f.read().strip()
        except OSError:
            continue  # the thread ended while we looked
        out.append((t.id, "%s %s/%s %s" % (_thread_name(pid, t.id), fields[0], fields[16], wchan)))
    return out


def resident_kib(pid):
    """The resident size of a process in KiB."""
    return psutil.Process(pid).memory_info().rss // 1024


def thread_names(pid):
    """The names of a process's threads, one for each."""
    names = (_thread_name(pid, t.id) for t in psutil.Process(pid).threads())
    return [n for n in names if n is not None]


def mappings(pid):
    """[(start address, path, resident KiB)] of each of a process's mappings;
    anonymous memory's path is "[anon]", the kernel's own ones such as "[heap]"."""
    return [(int(m.addr.split("-")[0], 16), m.path, m.rss // 1024)
            for m in psutil.Process(pid).memory_maps(grouped=False)]


def peak_address_space_kib(pid):
    """VmPeak of a process in KiB: the most address space it has had at once."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmPeak:"):
                return int(line.split()[1])
    return None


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
    for p in psutil.process_iter(["cwd"]):
        if (p.info["cwd"] or "").endswith(suffix):
            return p.pid
    return None


class Usage:
    """CPU seconds per second of some processes from now on, and the busiest
    thread of the first."""

    def __init__(self, pids):
        self.pids = [p for p in pids if p]
        self.start = {p: cpu_seconds(p) for p in self.pids}
        self.threads = thread_times(self.pids[0])
        self.t0 = time.monotonic()

    def per_second(self):
        t = time.monotonic() - self.t0
        return {p: (cpu_seconds(p) - self.start[p]) / t for p in self.pids}

    def busiest_thread(self):
        """(name, CPU seconds per second) of the first process's busiest thread since the start."""
        t = time.monotonic() - self.t0
        later = thread_times(self.pids[0])
        busy = [((cpu - self.threads[tid][1]) / t, name)
                for tid, (name, cpu) in later.items() if tid in self.threads]
        cpu, name = max(busy) if busy else (0.0, "?")
        return name, cpu
