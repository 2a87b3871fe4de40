"""How many end-to-end workers this machine holds: each runs one Wine and
one Xvfb, so the count follows the CPUs this process may use (its affinity,
not os.cpu_count()), the memory available and the room in the scratch file
system where pytest keeps its tmp_path (a tmpfs /tmp on Debian 13).

    python3 tools/winehost/workers.py            # prints the count
    python3 tools/winehost/workers.py --explain  # and, on stderr, what it follows

Standard library only: scripts/e2e.sh asks it before pytest starts."""

import os
import shutil
import sys
import tempfile

MIB = 1024 * 1024
# One worker's Wine (program, wineserver, services, explorer) and Xvfb: the
# suite took about 530 MB of available memory per worker on 2 and on 6 CPUs.
MEMORY_PER_WORKER = 640 * MIB
# One worker's session folders: prefix copies linked to the template, logs and
# pictures; the temp folder peaked at 11 MB per worker on 2 CPUs, 5 on 15.
SCRATCH_PER_WORKER = 96 * MIB
MEMINFO = "/proc/meminfo"
CGROUP = "/sys/fs/cgroup"


def usable_cpus():
    """The CPUs this process may run on."""
    return len(os.sched_getaffinity(0))


def _meminfo_bytes(field, meminfo=MEMINFO):
    with open(meminfo) as f:
        for line in f:
            name, _, value = line.partition(":")
            if name == field:
                return int(value.split()[0]) * 1024
    raise ValueError("workers: no %s in %s" % (field, meminfo))


def _own_cgroup(root=CGROUP):
    """The folder of this process's cgroup (v2), e.g. a container's or a service's."""
    try:
        with open("/proc/self/cgroup") as f:
            for line in f:
                if line.startswith("0::"):
                    return os.path.join(root, line[3:].strip().lstrip("/"))
    except OSError:
        pass
    return root


def _cgroup_room(cgroup=None):
    """What the process's cgroup (v2) still allows, or None without a limit."""
    cgroup = cgroup or _own_cgroup()
    try:
        with open(os.path.join(cgroup, "memory.max")) as f:
            limit = f.read().strip()
        with open(os.path.join(cgroup, "memory.current")) as f:
            current = int(f.read())
    except (OSError, ValueError):
        return None
    return None if limit == "max" else max(int(limit) - current, 0)


def available_memory():
    """Bytes of memory new processes can take without swapping."""
    room = _meminfo_bytes("MemAvailable")
    limit = _cgroup_room()
    return room if limit is None else min(room, limit)


def scratch_room(folder=None):
    """Free bytes in the file system of the scratch folder (default the temp dir)."""
    return shutil.disk_usage(folder or tempfile.gettempdir()).free


def count(cpus=None, memory=None, scratch=None):
    """(workers, [(what, how many it allows)]): the least of what the CPUs,
    the memory and the scratch room allow, at least one."""
    cpus = usable_cpus() if cpus is None else cpus
    memory = available_memory() if memory is None else memory
    scratch = scratch_room() if scratch is None else scratch
    limits = [("%d usable CPUs" % cpus, cpus),
              ("%.1f GiB of memory available" % (memory / 1024 / MIB),
               memory // MEMORY_PER_WORKER),
              ("%.1f GiB free in %s" % (scratch / 1024 / MIB, tempfile.gettempdir()),
               scratch // SCRATCH_PER_WORKER)]
    return max(1, min(n for _, n in limits)), limits


def main(argv):
    """Prints the worker count; with --explain also what each limit allows."""
    if any(a not in ("--explain",) for a in argv):
        print("usage: workers.py [--explain]", file=sys.stderr)
        return 2
    n, limits = count()
    if argv:
        print("workers: %d (%s)" % (n, "; ".join("%s: %d" % (what, allows)
                                                 for what, allows in limits)), file=sys.stderr)
    print(n)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
