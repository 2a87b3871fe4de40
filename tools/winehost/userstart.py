"""How the project starts Wine for a user: the one environment that
`scripts/run.sh` with a DISPLAY, the tour and the soak's default round give
the program. run.sh execs this file:

    python3 tools/winehost/userstart.py EXE [ARGS...]   # exec wine EXE ARGS in that environment

Sessions (the tour, the soak) pass memory_env() as their env: a Session sets
the locale and the traces itself, and every Wine the harness starts goes
without NOT_FOR_WINE (Prefix.wine_env through wine_safe()). Standard library
only, so that it runs before anything else of winehost is importable."""

import os
import sys

RUSSIAN_LOCALE = "ru_RU.UTF-8"  # the texts are Windows-1251: Wine shows them right only so
LOCALE_ENV = {"LANG": RUSSIAN_LOCALE, "LC_ALL": RUSSIAN_LOCALE}
QUIET_TRACES = "-all"
# Under Wine every Direct3D device starts a thread and glibc gives each new
# thread an arena of its own; under Wine 10 a user holding F2 fills the
# 32-bit address space within about 200 re-creations. One arena keeps it flat.
ARENA_VARIABLE = "MALLOC_ARENA_MAX"
ONE_ARENA = "1"
# Wine 10.0 dies at its start (SIGSEGV, or glibc's "free(): invalid pointer")
# whenever TMPDIR is set, even to /tmp; Windows programs take their temp
# folder from the prefix, not from it.
NOT_FOR_WINE = ("TMPDIR",)
USAGE = "usage: userstart.py EXE [ARGS...]  (runs `wine EXE ARGS` as run.sh starts it for a user)"


def memory_env(base=None):
    """The memory remedy as a Session's env: one malloc arena, unless the
    caller's environment already chose a number."""
    base = os.environ if base is None else base
    return {ARENA_VARIABLE: base.get(ARENA_VARIABLE, ONE_ARENA)}


def wine_safe(base):
    """A copy of base without the variables Wine trips on."""
    return {k: v for k, v in base.items() if k not in NOT_FOR_WINE}


def user_env(base=None):
    """base (default os.environ) with the Russian locale, Wine's traces off
    unless WINEDEBUG is set, the memory remedy and nothing Wine trips on."""
    base = os.environ if base is None else base
    env = wine_safe(base)
    env.update(LOCALE_ENV)
    env.setdefault("WINEDEBUG", QUIET_TRACES)
    env.update(memory_env(base))
    return env


def command(exe, args=()):
    """The command line of a user's start of exe."""
    return ["wine", str(exe), *args]


def main(argv):
    """Replaces this process by `wine EXE ARGS` in the user's environment."""
    if not argv or argv[0] in ("-h", "--help"):
        print(USAGE, file=sys.stdout if argv else sys.stderr)
        return 0 if argv else 2
    cmd = command(argv[0], argv[1:])
    try:
        os.execvpe(cmd[0], cmd, user_env())
    except OSError as e:
        print("userstart: cannot start %s: %s (run ./scripts/setup.sh run)" % (cmd[0], e),
              file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
