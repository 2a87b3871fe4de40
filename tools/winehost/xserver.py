"""A private X server and a client of it over python-xlib: the window tree
with names, absolute geometry and map state, waits for windows, focus,
keys and the mouse through XTest, screenshots as PIL images, and a watch
that records map, unmap and configure events as they happen.

One request or a few per query over the X socket, no process per query,
so polling is cheap enough to time a toggle.
"""

import os
import select
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass

from Xlib import X, XK, Xatom, Xutil, display as xdisplay, error as xerror
from Xlib.ext import xtest
from Xlib.protocol import display as xprotocol, event as xevent

from . import process
from .waiting import wait_until

DEFAULT_SCREEN = "1024x768x24"
START_TIMEOUT = 15.0
WINDOW_TIMEOUT = 30.0
GONE_TIMEOUT = 15.0
FOCUS_TIMEOUT = 2.0
PING_TIMEOUT = 10.0
HOLD_STEP = 0.01  # how often a held key's time is looked at
ALL_PLANES = 0xFFFFFFFF
MODIFIERS = {"alt": "Alt_L", "ctrl": "Control_L", "control": "Control_L",
             "shift": "Shift_L", "super": "Super_L"}
EWMH_FROM_PAGER = 2  # a request's source: a pager or task list, which a WM always obeys
# _NET_MOVERESIZE_WINDOW's flags: x and y given (gravity 0, the window's own), and the source.
MOVE_X, MOVE_Y, MOVE_SOURCE_SHIFT = 1 << 8, 1 << 9, 12
# Errors of windows that went away between two requests.
GONE_ERRORS = (xerror.BadWindow, xerror.BadDrawable, xerror.BadMatch)


class XError(AssertionError):
    """The X server did not behave."""


# --------------------------------------------------------------------------
# The server


class XServer:
    """A private X server on a free display number that the server picks
    itself (-displayfd); ended by its pid. A context manager. Subclasses
    give the command line (args) and the name of the log."""

    name = "X server"
    log_name = "x.log"

    def __init__(self, log_dir=None):
        self.log_dir = log_dir or tempfile.mkdtemp(prefix=self.name.lower().replace(" ", "") + "-")
        self.log_path = os.path.join(self.log_dir, self.log_name)
        self.proc = None
        self.display = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def args(self, displayfd):
        raise NotImplementedError

    def start(self, timeout=START_TIMEOUT):
        """Starts the server and waits until it reports its display number."""
        read_fd, write_fd = os.pipe()
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(self.args(write_fd), pass_fds=(write_fd,),
                                         stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT)
        os.close(write_fd)
        try:
            number = self._read_display_number(read_fd, timeout)
        finally:
            os.close(read_fd)
        self.display = ":" + number
        return self

    def _read_display_number(self, fd, timeout):
        os.set_blocking(fd, False)
        buf = bytearray()

        def reported():
            try:
                buf.extend(os.read(fd, 64))
            except BlockingIOError:
                pass
            if self.proc.poll() is not None:
                raise XError("%s exited early: %s" % (self.name, self._log_tail()))
            return buf.endswith(b"\n")

        wait_until(reported, timeout, what="%s to report its display" % self.name)
        return buf.decode().strip()

    def _log_tail(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def env(self):
        return {"DISPLAY": self.display}

    def stop(self):
        process.end(self.proc)


class Xvfb(XServer):
    """Xvfb with one screen of a fixed size (one mode: it refuses others)."""

    name = "Xvfb"
    log_name = "xvfb.log"

    def __init__(self, screen=DEFAULT_SCREEN, disable_extensions=(), log_dir=None):
        super().__init__(log_dir)
        self.screen = screen
        self.disable_extensions = tuple(disable_extensions)

    def args(self, displayfd):
        args = ["Xvfb", "-displayfd", str(displayfd), "-screen", "0", self.screen,
                "-nolisten", "tcp", "-noreset"]
        for ext in self.disable_extensions:
            args += ["-extension", ext]
        return args


# --------------------------------------------------------------------------
# The client

# python-xlib keeps each extension's major opcode, error and event codes in
# tables that all its connections share (class attributes), while servers
# with other extensions (Xwayland beside Xvfb and Xorg) number them
# otherwise: a connection would send another server's opcodes, or fail in
# XFixes' set-up. open_display gives each connection tables of its own.
_TABLES = {"extension_major_opcodes": dict, "error_classes": xerror.xerror_class.copy,
           "event_classes": xevent.event_class.copy}
_TABLES_LOCK = threading.Lock()


def open_display(name):
    """An Xlib Display of `name` with its own tables of extension codes."""
    with _TABLES_LOCK:
        fresh = {table: make() for table, make in _TABLES.items()}
        for table, value in fresh.items():
            setattr(xprotocol.Display, table, value)
        try:
            d = xdisplay.Display(name)
        finally:
            for table, make in _TABLES.items():  # a clean table for the next connection
                setattr(xprotocol.Display, table, make())
        for table, value in fresh.items():
            setattr(d.display, table, value)
        return d


@dataclass(frozen=True)
class WindowInfo:
    """One X window: its name (None when it has none), its position on the
    root and size, whether it is viewable, and its parent."""
    id: int
    name: str
    x: int
    y: int
    width: int
    height: int
    viewable: bool
    parent: int

    @property
    def geometry(self):
        return self.x, self.y, self.width, self.height


def _ignore_error(*_):
    """Errors of requests without a reply: windows come and go while we look."""


def _keysym(name):
    ks = XK.string_to_keysym(name)
    if not ks and len(name) == 1:
        ks = ord(name)
    if not ks:
        raise XError("unknown key name %r" % name)
    return ks


def _picture(drawable, area, path):
    """An RGB PIL image of the area (x, y, w, h) of a drawable, saved at path when given."""
    from PIL import Image
    x, y, w, h = area
    raw = drawable.get_image(x, y, w, h, X.ZPixmap, ALL_PLANES)
    img = Image.frombytes("RGB", (w, h), raw.data, "raw", "BGRX")
    if path is not None:
        img.save(str(path), "PNG")
    return img


class Screen:
    """A connection to an X display. Not shared between threads: open one
    per thread (EventWatch opens its own)."""

    def __init__(self, display_name):
        self.display_name = display_name
        self.d = open_display(display_name)
        self.d.set_error_handler(_ignore_error)
        self.root = self.d.screen().root
        self._net_wm_name = self.d.intern_atom("_NET_WM_NAME")
        self._utf8 = self.d.intern_atom("UTF8_STRING")
        self._ping_serial = 0
        if not self.d.has_extension("XTEST"):
            raise XError("the X server %s has no XTEST" % display_name)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.d is not None:
            self.d.close()
            self.d = None

    def size(self):
        """(width, height) of the root window."""
        g = self.root.get_geometry()
        return g.width, g.height

    # The window tree ------------------------------------------------------

    def _window(self, wid):
        return self.d.create_resource_object("window", wid)

    def name(self, wid):
        """The window's _NET_WM_NAME (or WM_NAME), or None."""
        w = self._window(wid)
        try:
            prop = w.get_full_property(self._net_wm_name, self._utf8)
            if prop is not None and prop.value:
                value = prop.value
                return value.decode("utf-8", errors="replace") if isinstance(value, bytes) \
                    else str(value)
            name = w.get_wm_name()
        except GONE_ERRORS:
            return None
        if isinstance(name, bytes):
            name = name.decode("latin-1")
        return name or None

    def _walk(self, wid, ox, oy, viewable_only, out, depth=None):
        """Appends the windows below wid (at origin ox, oy on the root) to out,
        down to `depth` levels (all when None)."""
        if depth == 0:
            return
        try:
            kids = self._window(wid).query_tree().children
        except GONE_ERRORS:
            return
        for kid in kids:
            try:
                attrs = kid.get_attributes()
                g = kid.get_geometry()
            except GONE_ERRORS:
                continue
            viewable = attrs.map_state == X.IsViewable
            if viewable_only and not viewable:
                continue
            x, y = ox + g.x + g.border_width, oy + g.y + g.border_width
            out.append(WindowInfo(kid.id, self.name(kid.id), x, y, g.width, g.height,
                                  viewable, wid))
            self._walk(kid.id, x, y, viewable_only, out, None if depth is None else depth - 1)

    def windows(self, viewable=True, under=None, depth=None):
        """Every window of the tree below `under` (the root by default), parents
        before children, as WindowInfo; only viewable ones unless asked;
        `depth` levels down (all when None)."""
        out = []
        if under is None or under == self.root.id:
            self._walk(self.root.id, 0, 0, viewable, out, depth)
        else:
            info = self.info(under)
            if info is not None:
                self._walk(under, info.x, info.y, viewable, out, depth)
        return out

    def named(self, viewable=True):
        """The (viewable) named windows as WindowInfo, without the frames that
        carry their client's name (mutter 48 draws frames in a client of its
        own, which names each after the window it holds)."""
        windows = [w for w in self.windows(viewable) if w.name is not None]
        by_id = {w.id: w for w in windows}
        frames = set()
        for w in windows:
            parent = by_id.get(w.parent)
            while parent is not None:
                if parent.name == w.name:
                    frames.add(parent.id)
                parent = by_id.get(parent.parent)
        return [w for w in windows if w.id not in frames]

    def names(self, viewable=True):
        """{window id: name} of every (viewable) named window."""
        return {w.id: w.name for w in self.named(viewable)}

    def find(self, name, viewable=True):
        """Ids of the (viewable) windows named exactly `name`."""
        return [w.id for w in self.named(viewable) if w.name == name]

    def info(self, wid):
        """WindowInfo of one window, or None when it is gone."""
        w = self._window(wid)
        try:
            attrs = w.get_attributes()
            g = w.get_geometry()
            tree = w.query_tree()
            pos = self.root.translate_coords(w, 0, 0)
        except GONE_ERRORS:
            return None
        parent = tree.parent if isinstance(tree.parent, int) else tree.parent.id
        return WindowInfo(wid, self.name(wid), pos.x, pos.y, g.width, g.height,
                          attrs.map_state == X.IsViewable, parent)

    def geometry(self, wid):
        """(x, y, width, height) of a window, x and y on the root."""
        info = self.info(wid)
        if info is None:
            raise XError("window %#x is gone" % wid)
        return info.geometry

    def pid(self, wid):
        """The Linux pid a window's client gave as its _NET_WM_PID (Wine gives
        its process's for each of its windows), or None."""
        try:
            prop = self._window(wid).get_full_property(self.d.intern_atom("_NET_WM_PID"),
                                                       Xatom.CARDINAL)
        except GONE_ERRORS:
            return None
        return int(prop.value[0]) if prop is not None and len(prop.value) else None

    def viewable(self, wid):
        info = self.info(wid)
        return info is not None and info.viewable

    def children(self, wid, viewable=True):
        """The direct children of a window, as WindowInfo."""
        return self.windows(viewable, under=wid, depth=1)

    def wm_state(self, wid):
        """The names of the window's _NET_WM_STATE atoms (a window manager's
        view: "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_HIDDEN", ...)."""
        try:
            prop = self._window(wid).get_full_property(self.d.intern_atom("_NET_WM_STATE"),
                                                       X.AnyPropertyType)
        except GONE_ERRORS:
            return set()
        return {self.d.get_atom_name(a) for a in (prop.value if prop else ())}

    def minimised(self, wid):
        """Whether a window manager counts the window minimised: WM_STATE
        Iconic (ICCCM) or _NET_WM_STATE_HIDDEN (EWMH). Not the map state:
        mutter and muffin keep a minimised window mapped."""
        try:
            atom = self.d.intern_atom("WM_STATE")
            prop = self._window(wid).get_full_property(atom, atom)
        except GONE_ERRORS:
            return False
        iconic = prop is not None and len(prop.value) > 0 and prop.value[0] == Xutil.IconicState
        return iconic or "_NET_WM_STATE_HIDDEN" in self.wm_state(wid)

    def wait_caught_up(self, wid, timeout=PING_TIMEOUT):
        """Waits until the client of window wid has read every event sent
        to it before now: a window manager's _NET_WM_PING, whose answer the
        client sends to the root once it has come to it in its queue."""
        from Xlib.protocol import event
        self._ping_serial += 1
        stamp = self._ping_serial
        protocols = self.d.intern_atom("WM_PROTOCOLS")
        ping = self.d.intern_atom("_NET_WM_PING")
        with Screen(self.display_name) as watcher:
            watcher.root.change_attributes(event_mask=X.SubstructureNotifyMask)
            watcher.d.sync()
            request = event.ClientMessage(window=self._window(wid), client_type=protocols,
                                          data=(32, [ping, stamp, wid, 0, 0]))
            self._window(wid).send_event(request, event_mask=0)
            self.d.sync()

            def answered():
                while watcher.d.pending_events():
                    e = watcher.d.next_event()
                    if e.type == X.ClientMessage and e.client_type == protocols \
                            and list(e.data[1][:3]) == [ping, stamp, wid]:
                        return True
                watcher.d.sync()
                return False

            wait_until(answered, timeout, interval=0.02,
                       what="the client of window %#x to answer a ping" % wid)

    def activate(self, wid):
        """Asks the window manager to activate a window (de-iconifying it), as a
        click on its task-list entry does: an EWMH _NET_ACTIVE_WINDOW request."""
        from Xlib.protocol import event
        request = event.ClientMessage(
            window=self._window(wid), client_type=self.d.intern_atom("_NET_ACTIVE_WINDOW"),
            data=(32, [EWMH_FROM_PAGER, X.CurrentTime, 0, 0, 0]))
        self.root.send_event(request, event_mask=X.SubstructureRedirectMask |
                             X.SubstructureNotifyMask)
        self.d.sync()

    def move_to(self, wid, x, y):
        """Asks the window manager to move a window's frame to (x, y) on the
        root, as a user's drag of its title bar would: an EWMH
        _NET_MOVERESIZE_WINDOW request from a pager."""
        from Xlib.protocol import event
        flags = MOVE_X | MOVE_Y | EWMH_FROM_PAGER << MOVE_SOURCE_SHIFT
        request = event.ClientMessage(
            window=self._window(wid), client_type=self.d.intern_atom("_NET_MOVERESIZE_WINDOW"),
            data=(32, [flags, x, y, 0, 0]))
        self.root.send_event(request, event_mask=X.SubstructureRedirectMask |
                             X.SubstructureNotifyMask)
        self.d.sync()

    def wait_window(self, name, timeout=WINDOW_TIMEOUT, not_this=(), describe=None):
        """The id of a viewable window named `name` (other than those in
        not_this), waiting for it; describe() adds to the timeout message."""
        not_this = {not_this} if isinstance(not_this, int) else set(not_this or ())

        def found():
            ids = [w for w in self.find(name) if w not in not_this]
            assert ids, describe() if describe else "windows: %s" % sorted(self.names().values())
            return ids[0]

        return wait_until(found, timeout, what="a viewable window named %r" % name)

    def wait_gone(self, wid, timeout=GONE_TIMEOUT):
        """Waits until a window is no longer viewable (unmapped or destroyed)."""
        wait_until(lambda: not self.viewable(wid), timeout,
                   what="window %#x to disappear" % wid)

    # Input ------------------------------------------------------------------

    def focused(self):
        """The id of the window that has the input focus (0 or 1 for None or PointerRoot)."""
        focus = self.d.get_input_focus().focus
        return focus if isinstance(focus, int) else focus.id

    def focus(self, wid, timeout=FOCUS_TIMEOUT):
        """Gives a viewable window the input focus and waits until the server reports it."""
        def focused():
            self._window(wid).set_input_focus(X.RevertToParent, X.CurrentTime)
            self.d.sync()
            return self.focused() == wid

        wait_until(focused, timeout, what="the input focus on window %#x" % wid)

    def _keycodes(self, key):
        """[(keycode, needs shift)] to type one key name such as "F1" or "alt+F4"."""
        parts = key.split("+") if key != "+" else ["plus"]
        out = [(self._keycode(_keysym(MODIFIERS.get(p.lower(), p)))) for p in parts]
        return out

    def _keycode(self, keysym):
        codes = list(self.d.keysym_to_keycodes(keysym))
        if not codes:
            raise XError("no key code for keysym %#x" % keysym)
        code, index = min(codes, key=lambda c: c[1])
        return code, index == 1

    def _fake_key(self, kind, code, shift):
        shift_code = self.d.keysym_to_keycode(XK.XK_Shift_L)
        if shift and kind == X.KeyPress:
            xtest.fake_input(self.d, X.KeyPress, shift_code)
        xtest.fake_input(self.d, kind, code)
        if shift and kind == X.KeyRelease:
            xtest.fake_input(self.d, X.KeyRelease, shift_code)

    def press(self, key):
        """Presses (and keeps down) a key or chord such as "F2" or "alt+F4"."""
        for code, shift in self._keycodes(key):
            self._fake_key(X.KeyPress, code, shift)
        self.d.sync()

    def release(self, key):
        for code, shift in reversed(self._keycodes(key)):
            self._fake_key(X.KeyRelease, code, shift)
        self.d.sync()

    def tap(self, *keys):
        """Presses and releases each key in turn ("F1", "alt+F4", "Return",
        "Tab", "space", "Escape", "a", "1", "Left"), to the focused window."""
        for key in keys:
            self.press(key)
            self.release(key)

    def hold(self, key, seconds):
        """Holds a key down for a while (a hold, not a wait for an outcome),
        timed on the monotonic clock from the press, so that a late wake-up
        of a loaded machine does not cut it short; the seconds it was down
        (from the press to the release being sent)."""
        self.press(key)
        pressed = time.monotonic()
        try:
            while time.monotonic() - pressed < seconds:
                time.sleep(min(HOLD_STEP, max(0.0, seconds - (time.monotonic() - pressed))))
        finally:
            held = time.monotonic() - pressed
            self.release(key)
        return held

    def move(self, x, y):
        """Moves the pointer to (x, y) on the root."""
        xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
        self.d.sync()

    def click(self, x=None, y=None, button=1):
        """Clicks a mouse button, first moving to (x, y) when given."""
        if x is not None:
            self.move(x, y)
        xtest.fake_input(self.d, X.ButtonPress, button)
        xtest.fake_input(self.d, X.ButtonRelease, button)
        self.d.sync()

    def drag(self, start, end, button=1, steps=10):
        """Drags with a button held from one root point to another."""
        self.move(*start)
        xtest.fake_input(self.d, X.ButtonPress, button)
        for i in range(1, steps + 1):
            self.move(start[0] + (end[0] - start[0]) * i // steps,
                      start[1] + (end[1] - start[1]) * i // steps)
        xtest.fake_input(self.d, X.ButtonRelease, button)
        self.d.sync()

    # Pictures ---------------------------------------------------------------

    def screenshot(self, wid=None, path=None, area=None):
        """The pixels of the root, or of the part of the screen that a window
        (or an area (x, y, width, height): a monitor) covers, clipped to the
        screen, as an RGB PIL image; saved as PNG at path when given. Taken
        from the root, so that whatever the window shows on the screen is in
        it, children included."""
        sw, sh = self.size()
        x, y, w, h = area or ((0, 0, sw, sh) if wid is None else self.geometry(wid))
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(sw, x + w), min(sh, y + h)
        if x1 <= x0 or y1 <= y0:
            raise XError("window %#x (%dx%d%+d%+d) is off the screen" % (wid, w, h, x, y))
        return _picture(self.root, (x0, y0, x1 - x0, y1 - y0), path)

    def window_picture(self, wid, path=None):
        """The pixels of a window's own contents, as an RGB PIL image (saved
        as PNG at path when given): on Xwayland, whose root holds no picture
        of the windows, each window keeps its own. An XError (a wait's "not
        yet") while the window is unmapped or changes size under the request."""
        _, _, w, h = self.geometry(wid)
        try:
            return _picture(self._window(wid), (0, 0, w, h), path)
        except GONE_ERRORS as e:
            raise XError("no picture of window %#x now: %s" % (wid, type(e).__name__)) from None

    def watch(self, *windows, structure=True, substructure=True):
        """An EventWatch (started) of these windows on this display."""
        return EventWatch(self.display_name, windows, structure, substructure).start()


# --------------------------------------------------------------------------
# Events


@dataclass(frozen=True)
class Event:
    """One recorded event: `window` is the window it is about, `parent` the
    watched one it was reported on; size for ConfigureNotify."""
    time: float
    kind: str
    window: int
    parent: int
    width: int = None
    height: int = None


_KINDS = {X.MapNotify: "map", X.UnmapNotify: "unmap", X.DestroyNotify: "destroy",
          X.ConfigureNotify: "configure", X.CreateNotify: "create",
          X.ReparentNotify: "reparent"}


class EventWatch:
    """Records, on a connection and thread of its own, the map, unmap,
    destroy, create, reparent and configure events of some windows
    (structure) and of their children (substructure), with nothing missed
    between polls. The events are selected before start() returns."""

    def __init__(self, display_name, windows, structure=True, substructure=True):
        self.display_name = display_name
        self.watched = tuple(windows)
        self.mask = (X.StructureNotifyMask if structure else 0) | \
            (X.SubstructureNotifyMask if substructure else 0)
        self._events = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = None
        self.d = None
        self.initial_sizes = {}

    def __enter__(self):
        return self if self._thread else self.start()

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self.d = open_display(self.display_name)
        self.d.set_error_handler(_ignore_error)
        for wid in self.watched:
            w = self.d.create_resource_object("window", wid)
            try:
                w.change_attributes(event_mask=self.mask)
                g = w.get_geometry()  # a round trip: the mask is in force after it
                self.initial_sizes[wid] = (g.width, g.height)
            except GONE_ERRORS:
                pass
        self.d.sync()
        self._thread = threading.Thread(target=self._read, daemon=True,
                                        name="EventWatch %s" % self.display_name)
        self._thread.start()
        return self

    def stop(self):
        """Stops reading and closes the connection; safe to call twice."""
        self._stop.set()
        if self._thread is not None:
            self._thread.join(timeout=10)
            self._thread = None
        if self.d is not None:
            self.d.close()
            self.d = None

    def _read(self):
        while not self._stop.is_set():
            try:
                while self.d.pending_events():
                    self._record(self.d.next_event())
            except (xerror.ConnectionClosedError, OSError):
                return
            select.select([self.d], [], [], 0.05)

    def _record(self, e):
        kind = _KINDS.get(e.type)
        if kind is None:
            return
        size = (e.width, e.height) if kind == "configure" else (None, None)
        event = Event(time.monotonic(), kind, e.window.id, e.event.id if hasattr(e, "event")
                      else e.parent.id, *size)
        with self._lock:
            self._events.append(event)

    def events(self, kinds=None, parent=None):
        """The events recorded so far, optionally only some kinds or those
        reported on one watched window."""
        with self._lock:
            events = list(self._events)
        return [e for e in events if (kinds is None or e.kind in kinds)
                and (parent is None or e.parent == parent)]

    def maps(self, parent=None):
        """How many windows have been mapped (under `parent`) since the start."""
        return len([e for e in self.events(("map",), parent) if e.window != e.parent])

    def most_mapped(self, initially=(), parent=None):
        """The most windows mapped at once under the watched windows, counting
        from the windows already shown at the start."""
        shown = set(initially)
        most = len(shown)
        for e in self.events(("map", "unmap", "destroy"), parent):
            if e.window == e.parent:
                continue
            if e.kind == "map":
                shown.add(e.window)
                most = max(most, len(shown))
            else:
                shown.discard(e.window)
        return most

    def sizes(self, wid):
        """Every size a watched window has had since the start, in order
        (changes only, the first being its size at the start)."""
        sizes = [self.initial_sizes[wid]] if wid in self.initial_sizes else []
        for e in self.events(("configure",)):
            if e.window == wid and (not sizes or sizes[-1] != (e.width, e.height)):
                sizes.append((e.width, e.height))
        return sizes
