"""The end-to-end suite's worker count: the least of what the CPUs, the
memory and the scratch room allow."""

import pytest

from winehost import workers

GIB = 1024 * workers.MIB
PLENTY = 64 * GIB


@pytest.mark.parametrize("cpus, memory, scratch, expected", [
    (15, PLENTY, PLENTY, 15),                               # the CPUs decide
    (2, PLENTY, PLENTY, 2),
    (15, 3 * workers.MEMORY_PER_WORKER + 1, PLENTY, 3),     # the memory decides
    (15, PLENTY, 4 * workers.SCRATCH_PER_WORKER, 4),        # a small tmpfs /tmp decides
    (8, 0, PLENTY, 1),                                      # never fewer than one
])
def test_count_is_the_least_limit(cpus, memory, scratch, expected):
    assert workers.count(cpus, memory, scratch)[0] == expected


def test_the_cpus_are_the_affinity_not_the_machine(monkeypatch):
    monkeypatch.setattr(workers.os, "sched_getaffinity", lambda pid: {0, 1})
    assert workers.usable_cpus() == 2


@pytest.mark.parametrize("limit, current, room", [
    ("max\n", "123\n", None),
    ("%d\n" % (4 * GIB), "%d\n" % GIB, 3 * GIB),
    ("%d\n" % GIB, "%d\n" % (2 * GIB), 0),
])
def test_a_cgroup_limit_bounds_the_memory(tmp_path, limit, current, room):
    (tmp_path / "memory.max").write_text(limit)
    (tmp_path / "memory.current").write_text(current)
    assert workers._cgroup_room(str(tmp_path)) == room
