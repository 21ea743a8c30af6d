"""Keys in real terminal emulators: every key a terminal sends apart from the
others gives halvard the codes a Windows console gives for it.

Each terminal emulator of `real_terminals.TERMINALS` that is installed is
started once under a private Xvfb, and real key presses (XTEST, through
xdotool) are typed into halvard running in it; see `real_terminals.py`.
Without Xvfb and xdotool the whole class is skipped, and a terminal that is
not installed is skipped alone, each with a message saying which.
"""

from __future__ import annotations

import shutil
import sys
import tempfile
import unittest
from pathlib import Path
from typing import Optional

import harness
import real_terminals as rt

#: Fewer keys told apart than this means they did not reach the terminal
#: (every terminal here tells well over 200 apart).
FEWEST_KEYS_TOLD_APART = 150


class RealTerminalKeysTest(unittest.TestCase):
    server: Optional[rt.XServer] = None

    @classmethod
    def setUpClass(cls) -> None:
        missing = [name for name in ("Xvfb", "xdotool") if shutil.which(name) is None]
        if missing:
            raise unittest.SkipTest(
                f"{' and '.join(missing)} not installed: no X server to type real keys into"
            )
        cls.server = rt.XServer()

    @classmethod
    def tearDownClass(cls) -> None:
        if cls.server is not None:
            cls.server.close()

    def check_terminal(self, terminal: rt.Terminal) -> None:
        if shutil.which(terminal.program) is None:
            self.skipTest(f"{terminal.program} not installed (Debian package {terminal.name})")
        assert self.server is not None
        work = Path(tempfile.mkdtemp(prefix="cnc64-keys-"))
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        session = rt.Session(terminal, self.server.display, work, harness.program("halvard"))
        self.addCleanup(session.close)
        score = rt.score(rt.measure(session, rt.catalogue()))
        print(
            f"{terminal.name} (TERM={session.term}): {score.percent:.1f} % of "
            f"{len(score.counted)} keys told apart give their codes; {len(score.shared)} share "
            f"their bytes with a key due other codes, {len(score.silent)} send nothing",
            file=sys.stderr,
        )
        self.assertGreaterEqual(
            len(score.counted),
            FEWEST_KEYS_TOLD_APART,
            f"{terminal.name}: only {len(score.counted)} keys arrived told apart",
        )
        self.assertEqual([rt.describe(r) for r in score.wrong], [])


def _test_for(terminal: rt.Terminal):
    def test(self: RealTerminalKeysTest) -> None:
        self.check_terminal(terminal)

    test.__doc__ = f"every key {terminal.name} tells apart gives its codes"
    return test


for _terminal in rt.TERMINALS:
    setattr(
        RealTerminalKeysTest,
        "test_" + _terminal.name.replace("-", "_"),
        _test_for(_terminal),
    )


if __name__ == "__main__":
    harness.main()
