"""The command a Wayland session model (winehost.wayland) gives its
compositor to run inside the session: it lets this user's local X clients
into the session's Xwayland without its cookie (the harness and Wine connect
from outside the session's environment), writes the session's variables and
its own pid to FILE as JSON and waits until it is sent SIGTERM or process
PID (the harness) has ended. The compositor ends the session when it ends.

    python3 waylandgate.py FILE PID    # run by the compositor, with DISPLAY and XAUTHORITY set
"""

import getpass
import json
import os
import select
import signal
import sys

from Xlib import X, display

SESSION_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR")


def main(argv):
    """Opens the session's Xwayland to this user, reports and waits."""
    d = display.Display()
    # A server-interpreted host entry: any local client of this user gets in.
    d.change_hosts(X.HostInsert, X.FamilyServerInterpreted,
                   b"localuser\0" + getpass.getuser().encode())
    d.sync()
    d.close()
    path, watched = argv[0], int(argv[1])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    report = {name: os.environ.get(name) for name in SESSION_VARIABLES}
    report["gate"] = os.getpid()
    with open(path + ".part", "w", encoding="utf-8") as f:
        json.dump(report, f)
    os.replace(path + ".part", path)  # the harness sees the whole report or none
    select.select([os.pidfd_open(watched)], [], [])  # readable once the process has ended
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
