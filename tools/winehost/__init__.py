"""winehost: runs Windows programs under 32-bit Wine on a private Xvfb (or a
model of a user's own X desktop) and watches them from outside. See
README.md in this folder for the API."""

from .prefix import Prefix, template_prefix
from .session import MessageBox, Run, Session
from .traces import BoxText
from .waiting import WaitAborted, WaitTimeout, holds_for, wait_until
from .xserver import EventWatch, Screen, WindowInfo, Xvfb

__all__ = ["BoxText", "EventWatch", "MessageBox", "Prefix", "Run", "Screen", "Session",
           "WaitAborted", "WaitTimeout", "WindowInfo", "Xvfb", "holds_for", "template_prefix",
           "wait_until"]
