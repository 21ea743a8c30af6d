"""Keys typed into real terminal emulators, read back through `halvard`.

A virtual X server (Xvfb) runs each terminal emulator once; inside it, the
agent of this file (`python3 real_terminals.py --agent SOCKET`) starts
`halvard` on a ROM image again and again, each time on a pseudo-terminal of
its own that it relays to the terminal: every byte the terminal sends is
passed on and reported to the test, every byte `halvard` writes goes to the
terminal. The test types real key presses (X key events through the XTEST
extension, with `xdotool key`), so the terminal decides which bytes a key
sends, and reads the codes back from the name field of the image.

For each key of the catalogue below the test learns the bytes the terminal
sent for it and the codes `halvard` stored. A key counts when the terminal
sends it distinguishably: it sends something, and every key of the
catalogue that sends the same bytes is due the same codes (keys that share
a sequence but not their codes cannot all be right, and are left out), and
the bytes are not one character beyond ASCII (which a user of another
layout types too). A key is right when the stored codes are the codes a
Windows console gives for the same key on a US layout.

`halvard` stores a code from 97 to 122 lowered by 32; the expected codes
are lowered the same way before they are compared.

The keys go to `halvard` in runs that fill its 11-character name (then Y
fills the rest and confirms); a run whose name is not as due has those of
its keys that count typed again, one run each where needed. A key that
seems to send nothing is followed by Shift alone (some terminals deal with
a key only when the next X event comes) and confirmed through a cursor
query, which the terminal answers once it has dealt with what came before
(the agent takes the answer out before it reaches `halvard`).

`test_real_terminals.py` runs this for every terminal installed. To
measure a build by hand: `python3 real_terminals.py --halvard PATH [-v]
[terminal...]` prints each terminal's share of right keys, the wrong ones,
and with -v the keys left out.
"""

from __future__ import annotations

import dataclasses
import fcntl
import json
import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time
import tty
from pathlib import Path
from typing import Iterable, Optional, Sequence

ROM_SIZE = 33554432
NAME_OFFSET = 2152924
DEFAULT_NAME = b"MISSION.ENG"
NAME_LENGTH = 11
#: The code of the key that fills the name and answers the question.
FILLER_CODE = ord("Y")

#: How long a terminal may take to start and run the agent.
START_SECONDS = 20.0
#: How long the first byte of a key may take to arrive; a key that sends
#: nothing costs this much.
FIRST_BYTE_SECONDS = 0.1
#: How long a terminal may take to answer a status report.
SYNC_SECONDS = 5.0
#: Quiet time that ends the bytes of one key.
QUIET_SECONDS = 0.02
#: How long the program may take to end once enough keys are typed.
FILL_WAIT_SECONDS = 0.1
#: Longer than the wait that ends a lone Escape.
ESCAPE_WAIT_SECONDS = 0.15
#: How long one run of halvard may take once its keys are typed.
RUN_SECONDS = 5.0


# ---- the keys --------------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class Key:
    """A key press as X sees it, and the codes a Windows console gives for
    the same key."""

    label: str
    xdotool: str  #: what `xdotool key` is given: modifiers and a key symbol or code
    codes: tuple[int, ...]
    num_lock: bool = False  #: the Num Lock state it is typed in


def special(code: int) -> tuple[int, ...]:
    return (0, code)


# The main block of a US keyboard: key symbol, label, set-1 scan code, the
# character, with Shift, with Ctrl (None where the key yields none), and
# the second code with Alt.
_LETTERS = "qwertyuiopasdfghjklzxcvbnm"
_LETTER_SCANS = list(range(16, 26)) + list(range(30, 39)) + list(range(44, 51))
_MAIN: list[tuple[str, str, int, int, int, Optional[int], int]] = []
for _letter, _scan in zip(_LETTERS, _LETTER_SCANS):
    _MAIN.append((_letter, _letter.upper(), _scan, ord(_letter), ord(_letter.upper()),
                  ord(_letter) - 96, _scan))
_DIGITS = "1234567890"
_SHIFTED_DIGITS = "!@#$%^&*()"
for _i, (_digit, _shifted) in enumerate(zip(_DIGITS, _SHIFTED_DIGITS)):
    _ctrl = {"2": None, "6": 30}.get(_digit, -1)
    _MAIN.append((_digit, _digit, 2 + _i, ord(_digit), ord(_shifted),
                  _ctrl if _ctrl != -1 else None, 120 + _i))
for _name, _char, _shifted, _scan, _ctrl, _alt in [
    ("minus", "-", "_", 12, 31, 130),
    ("equal", "=", "+", 13, None, 131),
    ("bracketleft", "[", "{", 26, 27, 26),
    ("bracketright", "]", "}", 27, 29, 27),
    ("backslash", "\\", "|", 43, 28, 43),
    ("semicolon", ";", ":", 39, None, 39),
    ("apostrophe", "'", '"', 40, None, 40),
    ("grave", "`", "~", 41, None, 41),
    ("comma", ",", "<", 51, None, 51),
    ("period", ".", ">", 52, None, 52),
    ("slash", "/", "?", 53, None, 53),
]:
    _MAIN.append((_name, _char, _scan, ord(_char), ord(_shifted), _ctrl, _alt))


def _main_block() -> list[Key]:
    keys = []
    for name, label, scan, plain, shifted, ctrl, alt in _MAIN:
        keys.append(Key(label, name, (plain,)))
        keys.append(Key("Shift+" + label, "shift+" + name, (shifted,)))
        # Ctrl+C interrupts the program, as it should.
        if name != "c":
            # Ctrl with a key that yields no character: the BIOS code where
            # there is one (Ctrl+2), else the scan code.
            keys.append(Key("Ctrl+" + label, "ctrl+" + name,
                            (ctrl,) if ctrl is not None else special(3 if name == "2" else scan)))
        keys.append(Key("Alt+" + label, "alt+" + name, special(alt)))
        if name not in _LETTERS:
            keys.append(Key("Alt+Shift+" + label, "alt+shift+" + name, special(alt)))
        if name in _LETTERS and name != "c":
            # Ctrl+Alt yields no character on a US layout: the Alt code.
            keys.append(Key("Ctrl+Alt+" + label, "ctrl+alt+" + name, special(alt)))
    return keys


def _named_keys() -> list[Key]:
    keys = []
    for label, name, plain, shift, ctrl, alt in [
        ("Space", "space", (32,), (32,), (32,), special(57)),
        ("Tab", "Tab", (9,), (9,), special(148), special(165)),
        ("Enter", "Return", (13,), (13,), (10,), (13,)),
        ("Backspace", "BackSpace", (8,), (8,), (127,), special(14)),
        ("Escape", "Escape", (27,), (27,), (27,), special(1)),
    ]:
        keys += [
            Key(label, name, plain),
            Key("Shift+" + label, "shift+" + name, shift),
            Key("Ctrl+" + label, "ctrl+" + name, ctrl),
            Key("Alt+" + label, "alt+" + name, alt),
        ]
    for number in range(1, 13):
        if number <= 10:
            codes = (58 + number, 83 + number, 93 + number, 103 + number)
        else:
            codes = (122 + number, 124 + number, 126 + number, 128 + number)
        for prefix, code in zip(("", "shift+", "ctrl+", "alt+"), codes):
            label = prefix.replace("shift+", "Shift+").replace("ctrl+", "Ctrl+")
            label = label.replace("alt+", "Alt+") + f"F{number}"
            keys.append(Key(label, f"{prefix}F{number}", special(code)))
    for label, name, scan, ctrl, alt in [
        ("Insert", "Insert", 82, 146, 162),
        ("Delete", "Delete", 83, 147, 163),
        ("Home", "Home", 71, 119, 151),
        ("End", "End", 79, 117, 159),
        ("Page Up", "Prior", 73, 132, 153),
        ("Page Down", "Next", 81, 118, 161),
        ("Up", "Up", 72, 141, 152),
        ("Down", "Down", 80, 145, 160),
        ("Left", "Left", 75, 115, 155),
        ("Right", "Right", 77, 116, 157),
    ]:
        keys += [
            Key(label, name, special(scan)),
            Key("Shift+" + label, "shift+" + name, special(scan)),
            Key("Ctrl+" + label, "ctrl+" + name, special(ctrl)),
            Key("Alt+" + label, "alt+" + name, special(alt)),
        ]
    return keys


# The keypad's keys by X key code (those of Xvfb's keyboard), with the scan
# code, the character with Num Lock on, and the second code with Ctrl.
_KEYPAD = [
    ("0", "Ins", 90, 82, 146),
    ("1", "End", 87, 79, 117),
    ("2", "Down", 88, 80, 145),
    ("3", "PgDn", 89, 81, 118),
    ("4", "Left", 83, 75, 115),
    ("5", "centre", 84, 76, 143),
    ("6", "Right", 85, 77, 116),
    ("7", "Home", 79, 71, 119),
    ("8", "Up", 80, 72, 141),
    ("9", "PgUp", 81, 73, 132),
    (".", "Del", 91, 83, 147),
]


def _keypad() -> list[Key]:
    keys = []
    for digit, name, keycode, scan, ctrl in _KEYPAD:
        on = f"keypad {digit}"
        off = f"keypad {name}"
        # Num Lock on: the character; Shift makes it the Num-Lock-off key;
        # Alt with a digit feeds the Alt number entry, which a terminal
        # cannot finish (no release of Alt), so it is not typed.
        keys.append(Key(on, str(keycode), (ord(digit),), num_lock=True))
        keys.append(Key("Shift+" + on, f"shift+{keycode}", special(scan), num_lock=True))
        keys.append(Key("Ctrl+" + on, f"ctrl+{keycode}", special(ctrl), num_lock=True))
        if digit == ".":
            keys.append(Key("Alt+" + on, f"alt+{keycode}", special(scan), num_lock=True))
        # Num Lock off: the key without a character, Shift or not (X gives
        # the digit's key symbol with Shift, a Windows console the key).
        keys.append(Key(off, str(keycode), special(scan)))
        keys.append(Key("Shift+" + off, f"shift+{keycode}", special(scan)))
        keys.append(Key("Ctrl+" + off, f"ctrl+{keycode}", special(ctrl)))
        keys.append(Key("Alt+" + off, f"alt+{keycode}", special(scan)))
    for label, name, plain, ctrl, alt in [
        ("/", "KP_Divide", special(53), special(149), special(164)),
        ("*", "KP_Multiply", (42,), special(150), special(55)),
        ("-", "KP_Subtract", (45,), special(142), special(74)),
        ("+", "KP_Add", (43,), special(78), special(78)),
        ("Enter", "KP_Enter", (13,), special(28), (13,)),
    ]:
        shifted = special(53) if label == "/" else plain
        keys += [
            Key(f"keypad {label}", name, plain),
            Key(f"Shift+keypad {label}", "shift+" + name, shifted),
            Key(f"Ctrl+keypad {label}", "ctrl+" + name, ctrl),
            Key(f"Alt+keypad {label}", "alt+" + name, alt),
        ]
    return keys


def catalogue() -> list[Key]:
    """Every key typed, those with Num Lock off first."""
    keys = _main_block() + _named_keys() + _keypad()
    return [k for k in keys if not k.num_lock] + [k for k in keys if k.num_lock]


def stored(codes: Iterable[int]) -> bytes:
    """The bytes halvard stores for `codes`."""
    return bytes(c - 32 if 97 <= c <= 122 else c for c in codes)


# ---- the terminals -----------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class Terminal:
    name: str  #: the Debian package
    program: str
    command: tuple[str, ...]  #: goes before the agent's command line
    #: Files written into the terminal's own home folder before it starts.
    config: tuple[tuple[str, str], ...] = ()
    #: How long a key that sent nothing is given once more (a terminal that
    #: draws slowly may answer the cursor query before it sends a key).
    silent_confirm_seconds: float = 0.3


_ZUTTY_FONT = ("-font", "DejaVuSansMono", "-fontpath", "/usr/share/fonts/truetype/dejavu")

TERMINALS = [
    Terminal("xterm", "xterm", ("xterm", "-geometry", "80x25", "-e")),
    # Without its perl extensions: Alt+S would start a scrollback search
    # that takes the keys after it.
    Terminal("rxvt-unicode", "urxvt", ("urxvt", "-geometry", "80x25", "-xrm", "URxvt.perl-ext-common:", "-e")),
    Terminal("pterm", "pterm", ("pterm", "-e")),
    Terminal("stterm", "stterm", ("stterm", "-g", "80x25", "-e")),
    Terminal("mlterm", "mlterm", ("mlterm", "-g", "80x25", "-e")),
    Terminal(
        "xfce4-terminal",
        "xfce4-terminal",
        ("xfce4-terminal", "--disable-server", "--geometry=80x25", "-x"),
        # F1 (help), F10 (the menu) and Alt with a menu's letter are keys.
        config=((".config/xfce4/terminal/terminalrc",
                 "[Configuration]\nShortcutsNoMenukey=TRUE\nShortcutsNoHelpkey=TRUE\n"
                 "ShortcutsNoMnemonics=TRUE\n"),),
    ),
    Terminal("kitty", "kitty", ("kitty", "--config", "NONE")),
    # zutty draws with OpenGL, under Xvfb in software: slowly; and it may
    # leave a key waiting until the next X event.
    Terminal("zutty", "zutty", ("zutty",) + _ZUTTY_FONT + ("-e",), silent_confirm_seconds=0.5),
    Terminal("qterminal", "qterminal", ("qterminal", "-e")),
    # Terminology is left out: under Xvfb it takes no key event that XTEST
    # makes, with or without a window manager.
]


# ---- the agent, inside the terminal -------------------------------------------

#: The cursor query, which every terminal answers (not every one answers
#: the status report).
STATUS_QUERY = b"\x1b[6n"
STATUS_ANSWER = re.compile(rb"\x1b\[[0-9]+;[0-9]+R")
#: What may still grow into an answer at the end of a read.
STATUS_ANSWER_START = re.compile(rb"\x1b(\[([0-9]+(;[0-9]*)?)?)?\Z")


def _send(sock: socket.socket, message: dict) -> None:
    sock.sendall(json.dumps(message).encode() + b"\n")


def _agent_main(socket_path: str) -> None:
    """Runs inside the terminal: relays between it and halvard's runs."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(socket_path)
    saved = termios.tcgetattr(0)
    tty.setraw(0)
    _send(sock, {"hello": os.environ.get("TERM", ""), "pid": os.getpid()})
    child = -1
    master = -1
    buffer = b""
    syncs = 0  # status reports asked of the terminal and not yet answered
    held = b""  # terminal bytes that may begin a status report
    try:
        while True:
            watched = [sock, 0] + ([master] if master >= 0 else [])
            ready, _, _ = select.select(watched, [], [])
            if sock in ready:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                buffer += chunk
                while b"\n" in buffer:
                    line, buffer = buffer.split(b"\n", 1)
                    request = json.loads(line)
                    if "run" in request and master < 0:
                        size = _window_size(0)
                        child, master = _start_child(request["run"], request["cwd"], size)
                        _send(sock, {"started": child})
                    elif "kill" in request and child > 0:
                        os.kill(child, signal.SIGKILL)
                    elif "sync" in request:
                        # The terminal answers a status report once it has
                        # dealt with everything before it.
                        os.write(1, STATUS_QUERY)
                        syncs += 1
            if 0 in ready:
                data = os.read(0, 4096)
                if not data:
                    break
                data, held = held + data, b""
                answered = False
                found = STATUS_ANSWER.search(data) if syncs else None
                if found:
                    data = data[: found.start()] + data[found.end() :]
                    syncs -= 1
                    answered = True
                elif syncs:
                    start = STATUS_ANSWER_START.search(data)
                    if start:
                        data, held = data[: start.start()], data[start.start() :]
                # Bytes between runs (Y typed to spare) are dropped.
                if data and master >= 0:
                    os.write(master, data)
                    _send(sock, {"in": data.hex()})
                if answered:
                    _send(sock, {"synced": True})
            if master >= 0 and master in ready:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    data = b""
                if data:
                    os.write(1, data)
                    _send(sock, {"out": data.hex()})
                else:
                    os.close(master)
                    master = -1
                    _, status = os.waitpid(child, 0)
                    child = -1
                    _send(sock, {"exit": status})
    finally:
        termios.tcsetattr(0, termios.TCSANOW, saved)


def _window_size(fd: int) -> bytes:
    return fcntl.ioctl(fd, termios.TIOCGWINSZ, b"\0" * 8)


def _start_child(argv: Sequence[str], cwd: str, size: bytes) -> tuple[int, int]:
    """Starts argv on a pseudo-terminal of the terminal's size."""
    pid, master = pty.fork()
    if pid == 0:
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ, size)
            os.chdir(cwd)
            os.execv(argv[0], list(argv))
        finally:
            os._exit(127)
    return pid, master


if __name__ == "__main__" and len(sys.argv) == 3 and sys.argv[1] == "--agent":
    _agent_main(sys.argv[2])
    sys.exit(0)


# ---- the test's side ------------------------------------------------------------


class XServer:
    """A private Xvfb."""

    def __init__(self) -> None:
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
            pass_fds=(write,),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(write)
        number = b""
        deadline = time.monotonic() + START_SECONDS
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            chunk = os.read(read, 64)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def close(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


@dataclasses.dataclass
class KeyResult:
    key: Key
    sent: bytes
    stored: Optional[bytes] = None  #: the name field after a run of this key alone


class Session:
    """One terminal emulator with the agent in it."""

    def __init__(self, terminal: Terminal, display: str, work: Path, halvard: Path) -> None:
        self.terminal = terminal
        self.display = display
        self.work = work
        self.halvard = halvard
        self.rom = work / "rom.z64"
        with self.rom.open("wb") as f:
            f.truncate(ROM_SIZE)
        self.home = work / "home"
        for relative, text in terminal.config:
            path = self.home / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        self.home.mkdir(exist_ok=True)
        socket_path = str(work / "agent.socket")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(socket_path)
        listener.listen(1)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_RUNTIME_DIR": str(work),
            "DISPLAY": display,
            "LANG": "C.UTF-8",
        }
        agent = [sys.executable, str(Path(__file__).resolve()), "--agent", socket_path]
        windows_before = self._top_windows()
        self.process = subprocess.Popen(
            list(terminal.command) + agent,
            env=self.env,
            cwd=work,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
        )
        self.sock: Optional[socket.socket] = None
        self.typist: Optional[subprocess.Popen] = None
        self.buffer = b""
        self.inputs: list[bytes] = []
        self.output = b""
        self.exit: Optional[int] = None
        self.num_lock = False
        self.answers = b""
        listener.settimeout(START_SECONDS)
        try:
            try:
                self.sock, _ = listener.accept()
            except socket.timeout:
                raise AssertionError(f"{terminal.name} did not start the agent") from None
            finally:
                listener.close()
            hello = self._next(START_SECONDS, "hello")
            self.term = hello["hello"]
            self.window = self._find_window(windows_before)
            self.xdotool("windowfocus", "--sync", self.window)
        except BaseException:
            self.close()
            raise

    def xdotool(self, *args: str) -> str:
        done = subprocess.run(
            ["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=10
        )
        return done.stdout

    def press(self, *keys: str, delay_ms: int = 0) -> None:
        """Types keys through the one xdotool process, and waits until the X
        server has them."""
        if self.typist is None:
            self.typist = subprocess.Popen(
                ["xdotool", "-"], env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL,
            )
        delay = f"--delay {delay_ms} "
        assert self.typist.stdin is not None and self.typist.stdout is not None
        self.typist.stdin.write(f"key {delay}{' '.join(keys)}\ngetmouselocation\n".encode())
        self.typist.stdin.flush()
        ready, _, _ = select.select([self.typist.stdout], [], [], 10)
        if not ready:
            raise AssertionError(f"{self.terminal.name}: xdotool does not answer")
        self.typist.stdout.readline()

    def _top_windows(self) -> set[str]:
        return set(self.xdotool("search", "--maxdepth", "1", "--onlyvisible", "--name", "").split())

    def _find_window(self, before: set[str]) -> str:
        """The terminal's window: the top-level window that was not there
        before it started (the server shows nothing else)."""
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            new = sorted(self._top_windows() - before)
            if new:
                return new[0]
            time.sleep(0.05)
        raise AssertionError(f"{self.terminal.name}: no window")

    # -- messages from the agent

    def _pump(self, timeout: float) -> list[dict]:
        assert self.sock is not None
        ready, _, _ = select.select([self.sock], [], [], max(0.0, timeout))
        messages = []
        if ready:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError(f"{self.terminal.name}: the agent went away")
            self.buffer += chunk
        while b"\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\n", 1)
            message = json.loads(line)
            if "in" in message:
                self.inputs.append(bytes.fromhex(message["in"]))
            elif "out" in message:
                self.output += bytes.fromhex(message["out"])
            elif "exit" in message:
                self.exit = message["exit"]
            messages.append(message)
        return messages

    def _next(self, timeout: float, kind: str) -> dict:
        deadline = time.monotonic() + timeout
        while True:
            for message in self._pump(deadline - time.monotonic()):
                if kind in message:
                    return message
            if time.monotonic() > deadline:
                raise AssertionError(f"{self.terminal.name}: no {kind} from the agent")

    def _wait_output(self, wanted: bytes, timeout: float) -> bool:
        deadline = time.monotonic() + timeout
        while wanted not in self.output:
            if self.exit is not None or time.monotonic() > deadline:
                return False
            self._pump(min(0.05, deadline - time.monotonic()))
        return True

    def _wait_exit(self, timeout: float) -> bool:
        deadline = time.monotonic() + timeout
        while self.exit is None and time.monotonic() < deadline:
            self._pump(min(0.05, deadline - time.monotonic()))
        return self.exit is not None

    def sync(self) -> None:
        """Waits until the terminal has dealt with what it was sent and
        typed before now."""
        _send(self.sock, {"sync": True})
        self._next(SYNC_SECONDS, "synced")

    # -- one key

    def _type(self, xkey: str) -> bytes:
        """Types one key; gives the bytes the terminal sent for it."""
        before = len(self.inputs)
        self.press(xkey)
        deadline = time.monotonic() + FIRST_BYTE_SECONDS
        while len(self.inputs) == before and time.monotonic() < deadline:
            self._pump(deadline - time.monotonic())
        if len(self.inputs) == before:
            # Nothing yet: a key that sends nothing, or a slow terminal,
            # which may answer the query before it has dealt with the key.
            # Shift alone sends nothing (a modifier report at most), and
            # makes a terminal that left the key waiting in its X queue
            # until the next event deal with it.
            self.press("shift")
            self.sync()
            if len(self.inputs) == before:
                time.sleep(self.terminal.silent_confirm_seconds)
                self.sync()
        while True:
            count = len(self.inputs)
            self._pump(QUIET_SECONDS)
            if len(self.inputs) == count:
                break
        sent = b"".join(self.inputs[before:])
        if sent.endswith(b"\x1b") or sent.endswith((b"\x1b[", b"\x1bO", b"\x1bP")):
            # Escape alone waits for what follows it: the next key must not
            # come within that wait.
            time.sleep(ESCAPE_WAIT_SECONDS)
        return sent

    def set_num_lock(self, on: bool) -> None:
        if self.num_lock != on:
            self._type("Num_Lock")
            self.num_lock = on

    # -- one run of halvard

    def run(self, keys: Sequence[Key]) -> tuple[list[bytes], bytes]:
        """Runs halvard with `keys` as the start of the name, filled up with
        Y and confirmed; gives the bytes each key sent and the name field."""
        with self.rom.open("r+b") as f:
            f.seek(NAME_OFFSET)
            f.write(DEFAULT_NAME)
        self.inputs = []
        self.output = b""
        self.exit = None
        _send(self.sock, {"run": [str(self.halvard), str(self.rom)], "cwd": str(self.work)})
        if not self._wait_output(DEFAULT_NAME, RUN_SECONDS):
            raise AssertionError(f"{self.terminal.name}: halvard did not show the name; "
                                 f"output {self.output!r}")
        # Keys go to the terminal once it has set up the modes it was sent.
        self.sync()
        self.answers = b"".join(self.inputs)
        sent = []
        for key in keys:
            self.set_num_lock(key.num_lock)
            sent.append(self._type(key.xdotool))
        # Y fills the name, answers the question and ends the end prompt;
        # where the keys gave fewer codes than due, more Y follow until the
        # program ends.
        typed = sum(len(k.codes) for k in keys)
        self.press(*(["y"] * (max(0, NAME_LENGTH - typed) + 2)))
        deadline = time.monotonic() + RUN_SECONDS
        while not self._wait_exit(FILL_WAIT_SECONDS):
            if time.monotonic() > deadline:
                _send(self.sock, {"kill": True})
                self._wait_exit(RUN_SECONDS)
                break
            self.press("y")
        with self.rom.open("rb") as f:
            f.seek(NAME_OFFSET)
            field = f.read(NAME_LENGTH)
        return sent, field

    def close(self) -> None:
        if self.typist is not None and self.typist.stdin is not None:
            self.typist.stdin.close()
            self.typist.wait(5)
        try:
            if self.sock is not None:
                self.sock.close()
        finally:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


def batches(keys: Sequence[Key]) -> list[list[Key]]:
    """Keys in runs of halvard: as many as fill the name."""
    runs: list[list[Key]] = []
    current: list[Key] = []
    used = 0
    for key in keys:
        if current and (used + len(key.codes) > NAME_LENGTH or key.num_lock != current[0].num_lock):
            runs.append(current)
            current, used = [], 0
        current.append(key)
        used += len(key.codes)
    if current:
        runs.append(current)
    return runs


def expected_field(keys: Sequence[Key]) -> bytes:
    codes = stored(c for k in keys for c in k.codes)
    return (codes + bytes([FILLER_CODE]) * NAME_LENGTH)[:NAME_LENGTH]


def measure(session: Session, keys: Sequence[Key]) -> list[KeyResult]:
    """Types every key, in runs that fill the name. A run that does not
    give its keys' codes leaves them unknown; those of its keys that the
    terminal sends distinguishably are typed again in runs of their own, and
    one by one where such a run fails too."""
    results: dict[Key, KeyResult] = {}

    def record(run: Sequence[Key], sent: Sequence[bytes], field: bytes) -> bool:
        right = field == expected_field(run)
        for key, bytes_sent in zip(run, sent):
            stored_codes = expected_field([key]) if right else None
            if len(run) == 1:
                stored_codes = field
            results[key] = KeyResult(key, bytes_sent, stored_codes)
        return right

    for number, run in enumerate(batches(keys)):
        record(run, *session.run(run))
        if number == 0 and not any(results[k].sent for k in run):
            raise AssertionError(f"{session.terminal.name}: no key reaches the terminal")
    counted = score(list(results.values())).counted
    again = [r.key for r in counted if r.stored is None]
    for run in batches(again):
        if not record(run, *session.run(run)) and len(run) > 1:
            for key in run:
                record([key], *session.run([key]))
    session.set_num_lock(False)
    return [results[k] for k in keys]


@dataclasses.dataclass
class Score:
    counted: list[KeyResult]
    wrong: list[KeyResult]
    shared: list[KeyResult]  #: sent bytes that keys due other codes send too
    silent: list[KeyResult]  #: sent nothing

    @property
    def percent(self) -> float:
        if not self.counted:
            return 0.0
        return 100.0 * (len(self.counted) - len(self.wrong)) / len(self.counted)


def _one_foreign_character(sent: bytes) -> bool:
    try:
        text = sent.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return len(text) == 1 and ord(text) >= 0xA0


#: Reports of a modifier key alone in the keyboard-enhancement protocol
#: (Shift, Ctrl, Alt, Super, Hyper, Meta and the shift levels: 57441 to 57454).
MODIFIER_REPORT = re.compile(rb"\x1b\[574(4[1-9]|5[0-4])(;[0-9:]*)*u")


def sends_nothing(sent: bytes) -> bool:
    """Whether the bytes hold nothing but modifier keys: a key that the
    terminal keeps for itself."""
    return not MODIFIER_REPORT.sub(b"", sent)


def score(results: Sequence[KeyResult]) -> Score:
    by_bytes: dict[bytes, set[bytes]] = {}
    for r in results:
        by_bytes.setdefault(r.sent, set()).add(expected_field([r.key]))
    counted, wrong, shared, silent = [], [], [], []
    for r in results:
        if sends_nothing(r.sent):
            silent.append(r)
        elif len(by_bytes[r.sent]) > 1 or _one_foreign_character(r.sent):
            shared.append(r)
        else:
            counted.append(r)
            if r.stored is not None and r.stored != expected_field([r.key]):
                wrong.append(r)
    return Score(counted, wrong, shared, silent)


def describe(result: KeyResult) -> str:
    want = list(expected_field([result.key]).rstrip(bytes([FILLER_CODE])))
    if result.stored is None:
        return f"{result.key.label}: sent {result.sent!r}, due {want}"
    got = list(result.stored)
    return f"{result.key.label}: sent {result.sent!r}, stored {got}, due {want}"


def main() -> None:
    """Measures the terminals named on the command line (all without one)
    with the halvard given by --halvard PATH, and prints what each key did."""
    args = sys.argv[1:]
    halvard = None
    if "--halvard" in args:
        at = args.index("--halvard")
        halvard = Path(args[at + 1]).resolve()
        del args[at : at + 2]
    if halvard is None:
        sys.exit("usage: real_terminals.py --halvard PATH [terminal...]")
    verbose = "-v" in args
    args = [a for a in args if a != "-v"]
    chosen = [t for t in TERMINALS if not args or t.name in args]
    server = XServer()
    try:
        for terminal in chosen:
            if shutil.which(terminal.program) is None:
                print(f"{terminal.name}: not installed")
                continue
            work = Path(tempfile.mkdtemp(prefix="cnc64-keys-"))
            started = time.monotonic()
            session = Session(terminal, server.display, work, halvard)
            try:
                results = measure(session, catalogue())
                answers = session.answers
            finally:
                session.close()
                shutil.rmtree(work, ignore_errors=True)
            s = score(results)
            print(f"{terminal.name} (TERM={session.term}): {s.percent:.1f} % of "
                  f"{len(s.counted)} keys right; {len(s.shared)} shared, {len(s.silent)} silent; "
                  f"{time.monotonic() - started:.1f} s; answers {answers!r}")
            for r in s.wrong:
                print("  wrong: " + describe(r))
            if verbose:
                for r in s.shared:
                    print("  shared: " + describe(r))
                for r in s.silent:
                    print("  silent: " + r.key.label)
    finally:
        server.close()


if __name__ == "__main__":
    main()
