"""A crash names its process: Wine's debugger reports each crash (the
faulting process and thread, the fault, the backtrace) into the session's
work dir, and a crash of another process that writes to the program's trace,
as Wine's services do, is not taken for the program's."""

import shutil

import pytest

from winehost import Run, crashes, mingw, session as session_module, wait_until, winpoke

NULL_WRITE = "page fault on write access to 0x00000004"
REPORT_TIMEOUT = 60.0  # the debugger reads every process's threads and modules first
MARK = ("wine: Unhandled page fault on write access to 00000004 at address 00401670 "
        "(thread 0024), starting debugger...\n")


def report(process, thread_mark="0024    0 <== ", complete=True):
    """A debugger's report (Wine 10's layout) of a crash in `process`, with
    Wine's services beside it; without its last line when not `complete`."""
    return ("WineDbg attached to pid 0020\n"
            "Unhandled exception: %s in 32-bit code (0x00401670).\n"
            "Register dump:\n EIP:00401670\nBacktrace:\n"
            "=>0 0x00401670 in nullwrite (+0x1670) (0x0064ff48)\n"
            "  1 0x7bb7ea40 in kernel32 (+0xea40) (0x0064ff68)\n"
            "0x00401670 nullwrite+0x1670: movl $1, 4\n"
            "Modules:\nModule  Address  Debug info  Name (9 modules)\n"
            "Threads:\nprocess  tid      prio    name (all IDs are in hex)\n"
            "00000020 (D) Z:\\work\\%s\n\t0000%s\n\t00000138    0     \n"
            "00000038 services.exe\n\t0000003c    0     \n\t00000040    0 <== wine_rpcrt4_server\n"
            "%s\n"
            % (NULL_WRITE, process, thread_mark, crashes.END_LINE if complete else ""))


SUMMARY = ("nullwrite.exe (pid 00000020), thread 00000024: %s in 32-bit code (0x00401670). "
           "Backtrace: =>0 0x00401670 in nullwrite (+0x1670) (0x0064ff48) / "
           "1 0x7bb7ea40 in kernel32 (+0xea40) (0x0064ff68)" % NULL_WRITE)
UNPLACED = "%s (Wine's debugger reported no crash" % MARK.strip()


@pytest.mark.parametrize("trace, reports, program, others", [
    ("0024:fixme:d3d:x stub\n", "", None, []),
    (MARK, report("nullwrite.exe"), SUMMARY, []),
    (MARK, report("NullWrite.EXE", "0024    0 <== nullwrite_fault"),
     SUMMARY.replace("nullwrite.exe", "NullWrite.EXE").replace(
         "00000024:", "00000024 (nullwrite_fault):"), []),
    (MARK, report("services.exe"), None, [SUMMARY.replace("nullwrite.exe", "services.exe")]),
    (MARK, report("nullwrite.exe").replace("(D) ", ""),  # no process marked: not let pass
     SUMMARY.replace("nullwrite.exe (pid 00000020), thread 00000024",
                     "a process the debugger did not name, thread ?"), []),
    (MARK, report("nullwrite.exe", complete=False), UNPLACED, []),  # still being written
    (MARK, "", UNPLACED, []),
], ids=["none", "the program's", "a named thread", "a service's", "no process named",
       "half a report", "no report"])
def test_a_crash_is_placed_by_the_debuggers_report(tmp_path, monkeypatch, trace, reports,
                                                    program, others):
    monkeypatch.setattr(session_module, "REPORT_TIMEOUT", 0.2)
    (tmp_path / "run.log").write_text("0024:fixme:dbghelp:z\n" + trace)
    (tmp_path / "crashes.txt").write_text(reports)
    run = Run(session=None, exe="Z:\\work\\nullwrite.exe", log_path=str(tmp_path / "run.log"),
              reports_path=str(tmp_path / "crashes.txt"))
    got = run.crash_report()
    assert (got[:len(UNPLACED)] if program == UNPLACED else got) == program
    assert run.other_crashes() == others


@pytest.fixture(scope="session")
def nullwrite_exe():
    return mingw.build("nullwrite")


def ids(run):
    """{key: value} of what nullwrite.exe printed (pid=, thread=, child=)."""
    return winpoke.parse(run.output())


def test_a_crash_names_the_process_and_thread_with_a_backtrace(session, nullwrite_exe):
    run = session.launch(nullwrite_exe)
    crash = wait_until(run.crash_report, REPORT_TIMEOUT, what="the crash's report")
    printed = ids(run)
    assert crash.startswith("nullwrite.exe (pid %s), thread %s (nullwrite_fault): %s"
                            % (printed["pid"], printed["thread"], NULL_WRITE)), crash
    assert "in nullwrite" in crash.partition("Backtrace: ")[2], crash
    session.close()  # the report outlives the prefix
    with open(session.crash_reports) as f:
        kept = f.read()
    assert "Backtrace:" in kept and "(D) " in kept and "nullwrite.exe" in kept


def test_another_processs_crash_in_the_programs_trace_is_not_the_programs(
        session, nullwrite_exe, tmp_path):
    service = tmp_path / "service.exe"
    shutil.copy(nullwrite_exe, service)
    run = session.launch(nullwrite_exe, args=["spawn", str(service)])
    wait_until(lambda: "child" in ids(run), REPORT_TIMEOUT, what="the child to crash and end")
    wait_until(run.other_crashes, REPORT_TIMEOUT, what="the child's crash reported")
    assert run.crash_marks(), "the child's crash is not in the program's trace"
    assert run.crash_report() is None
    run.check_running("the end of the test")  # a service's crash does not end a wait
    assert [c.split(" ")[0] for c in run.other_crashes()] == ["service.exe"]
    assert "crashes of other processes: service.exe (pid " in run.describe()
