#!/usr/bin/env python3
"""End-to-end tests of launcher.exe under Wine, Xvfb and xdotool.

  e2e_driver.py list                                the case names, one a line
  e2e_driver.py run CASE --template PREFIX --work DIR ...   run one case

Every case copies the pristine Wine prefix PREFIX (made once per test run by the launcher tests'
prefix fixture, with Wine's windows unmanaged) into DIR/CASE, starts its own Xvfb display, lays out
a release folder (launcher.exe, Engine\\cindervault.exe = the stand-in engine, the assets marker
and default-ulthane.ini) and whatever per-user files, store registry entries and game-data
archives the case needs, then runs the launcher. Message boxes and the open-file dialog are read
with winprobe.exe (WM_GETTEXT inside the same prefix) and answered with xdotool mouse clicks on
their buttons; a path is typed into the dialog's file-name field. Afterwards the case checks the
exit status, the files in the per-user folders and what the stand-in engine recorded.

Cases whose copies must fail partway put a per-user folder on a small file system of its own (a
tmpfs mounted there, which needs root); where the mount is refused they print why and exit with
SKIPPED (CTest's SKIP_RETURN_CODE).

Every wait is a bounded poll, and each case ends by killing its prefix's wineserver (which takes
every Wine process of that prefix with it), unmounting its small file systems and stopping its
Xvfb. The folder of a passing case is removed unless ULTHANE_KEEP_PREFIX=1; a failing case keeps
it, with case.log and launcher.out. Only the standard library is used.
"""

import argparse
import ctypes
import dataclasses
import json
import os
import platform
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import List, Optional

SETUP_TITLE = "Ulthane First Person setup"
FIRST_TIME_TITLE = "First-time setup"
DIALOG_TITLE = "Select your ULTHDAT.MPQ"
MSG_ENGINE_MISSING = "The game executable is missing. Extract the entire release ZIP first."
MSG_ASSETS_MISSING = "Engine resources are missing. Extract the entire release ZIP first."
MSG_SETTINGS_MISSING = "Default settings are missing. Extract the entire release ZIP first."
MSG_TOO_LONG = "The launch arguments are too long."
MSG_FOUND = ("Found your Ulthane game data:\n\n{}\n\n"
             "Use this file? It is copied only to your computer.")
MSG_SELECT = ("Select ULTHDAT.MPQ from your own legally obtained Ulthane installation or disc. "
              "The file is copied only to your computer.")
MSG_REFUSED = ("That isn't a usable ULTHDAT.MPQ (the real file is about 500 MB). GOG players: "
               "select the ULTHDAT.MPQ in the main Ulthane folder, not the \"dx\" folder.")
MSG_COPY_FAILED = "Could not copy ULTHDAT.MPQ into your AppData folder."

MIB = 1048576
# Wine 8 passes on at most 32,766 characters of a command line of 32,767 or more.
WINE_COMMAND_LINE_LIMIT = 32767
RELEASE = r"C:\Games\Ulthane Release"
DEFAULT_SETTINGS = b"; default settings shipped with the release\r\n[video]\r\nfullscreen=1\r\n"
PLAYER_SETTINGS = b"; the player's own settings\r\n[video]\r\nfullscreen=0\r\n"

# Time limits of single waits, in seconds. A fresh copy of a prefix needs a few seconds before
# its first window appears; everything after that is quick.
FIRST_WINDOW_TIMEOUT = 40
WINDOW_TIMEOUT = 20
EXIT_TIMEOUT = 40
COMMAND_TIMEOUT = 40
# The whole case, before its clean-up; CTest's limit (150 s) leaves room for that clean-up.
CASE_TIMEOUT = 110
SERVER_STOP_TIMEOUT = 15
# Monotonic time at which the running case gives up; every command is bounded by it.
case_deadline = None


class Failure(Exception):
    pass


class Skipped(Exception):
    pass


# Exit status of a case that cannot run here; the CMake file gives it to CTest.
SKIPPED = 77


# ---------------------------------------------------------------------------------------------
# What a case sets up, does and expects


@dataclass
class Box:
    """A message box that must appear; `answer` is the button label clicked, or "close" for
    the caption's close button."""
    title: str
    text: str
    buttons: List[str]
    answer: str
    icon: str = "error"


@dataclass
class Pick:
    """The open-file dialog: `path` is typed into the file-name field and Open clicked, or
    Cancel is clicked when `path` is None."""
    path: Optional[str]


@dataclass
class Case:
    name: str
    steps: list = field(default_factory=list)
    exit_status: int = 0
    # Release layout: which of the required files exist.
    release: str = RELEASE
    engine: str = "file"  # "file", "missing" or "folder"
    assets: bool = True
    # default-ulthane.ini: True for DEFAULT_SETTINGS, False for none, or its content.
    default_settings: object = True
    # Per-user state before the run: size of an archive already in the data folder, "folder"
    # for a folder of that name, or None; an existing ulthane.ini.
    archive_present: object = None
    settings_present: Optional[bytes] = None
    # Store entries (subkey, "path" value) below HKLM\<store_root>\<vendor>\Games: the
    # 32-bit installers' view by default, or the 64-bit one (SOFTWARE). A value is a folder
    # path (a string value), or RegData for a value of any type in regedit's notation.
    store: list = field(default_factory=list)
    store_root: str = r"SOFTWARE\WOW6432Node"
    # Game-data files to create, Windows path -> size in bytes.
    files: dict = field(default_factory=dict)
    # Files left in the per-user folders by an earlier run that was cut short: path below the
    # per-user root -> content; they are read-only, as a copy of a read-only source is.
    leftovers: dict = field(default_factory=dict)
    # A per-user folder (below the per-user root) on a file system of its own of this many
    # bytes, (folder, size); in `again`, the size that file system grows to before that run.
    small_disk: Optional[tuple] = None
    # The launcher's own command line after its program name and the blanks after it; None
    # runs `wine launcher.exe`. `separator` is what stands between the quoted program name and
    # the tail.
    tail: Optional[str] = None
    separator: str = " "
    # Make the composed engine command line exactly this long (by padding the tail).
    command_line_length: Optional[int] = None
    engine_exit: int = 0
    # Expected results: the Windows path of the file the per-user archive must equal ("kept"
    # for the archive that was already there, None for no archive), and the settings file's
    # expected content (None: absent).
    archive_from: Optional[str] = None
    settings: Optional[bytes] = DEFAULT_SETTINGS
    engine_started: bool = True
    # A second run of the launcher on what the first left behind: the fields that differ from
    # this case's (steps and expectations); before it, the player's settings file gets
    # `edited_settings` when that is set.
    again: Optional[dict] = None
    edited_settings: Optional[bytes] = None


class RegData(str):
    """A registry value written as regedit writes it after the "=", e.g. 'dword:00000007'."""


def reg_hex(type_code, data):
    return RegData("hex(%x):%s" % (type_code, ",".join("%02x" % b for b in data)))


def ok_box(text, title=SETUP_TITLE):
    return Box(title, text, ["OK"], "OK")


def found_box(path, answer):
    return Box(FIRST_TIME_TITLE, MSG_FOUND.format(path), ["Yes", "No", "Cancel"], answer,
               "question")


SELECT_BOX = Box(FIRST_TIME_TITLE, MSG_SELECT, ["OK"], "OK", "information")
STORE_GAME = r"C:\Stores\GOG\Ulthane Édition"
# The first store entry has no archive; the second names the game's "dx" sub-folder, so the
# archive is found in its parent.
STORE = [("1207658001", r"C:\Stores\GOG\Other Game"), ("1207658002", STORE_GAME + "\\dx")]
STORE_FILES = {STORE_GAME + r"\ULTHDAT.MPQ": MIB, r"C:\Stores\GOG\Other Game\readme.txt": 10,
               STORE_GAME + r"\dx\readme.txt": 10}
PICKS = r"C:\Picks"
DISC = r"C:\Disc\Ulthane"
DATA_DIR = "Original Game Data"
# Ahead of the real entry: a multi-string naming a folder that holds an archive, a number whose
# bytes spell "C:" beside an archive in the root of drive C, and an empty string value, for
# which a read succeeds without writing anything. Only the real entry's archive is offered.
OTHER_GAME = r"C:\Stores\GOG\Other Game"
STORE_OTHER_TYPES = [
    ("1207650001", reg_hex(7, (OTHER_GAME + "\0\0").encode("utf-16-le"))),
    ("1207650002", RegData("dword:003a0043")),
    ("1207650003", reg_hex(1, b"")),
    ("1207650004", STORE_GAME),
]
# Default settings too big for the small Config file system of the settings cases.
BIG_SETTINGS = DEFAULT_SETTINGS + b"; padding\r\n" * (256 * 1024 // 11)


def no_find(name, pick, **kw):
    """No store entry, no default folder: the information box and the dialog come at once."""
    return Case(name, steps=[SELECT_BOX, Pick(pick)] + kw.pop("more", []), **kw)


CASES = [
    # Archive already in place (even an empty one): no dialog, the engine starts at once.
    Case("archive_present_no_arguments", archive_present=0, archive_from="kept"),
    Case("archive_present_with_arguments", archive_present=100, archive_from="kept",
         release=r"C:\Spiele\Ulthane Édition", separator=" \t  ",
         tail='--windowed "Save Slot 2" -x'),
    # Blanks after the program name are skipped; a tail of only blanks is empty.
    Case("arguments_only_blanks", archive_present=0, archive_from="kept", separator=" \t  ",
         tail=""),
    Case("engine_exit_code_3", archive_present=0, archive_from="kept", engine_exit=3,
         exit_status=3),
    Case("settings_present_kept", archive_present=0, archive_from="kept",
         settings_present=PLAYER_SETTINGS, default_settings=False, settings=PLAYER_SETTINGS),
    # Release checks.
    Case("engine_missing", engine="missing", steps=[ok_box(MSG_ENGINE_MISSING)], exit_status=1,
         engine_started=False, settings=None),
    Case("engine_is_folder", engine="folder", steps=[ok_box(MSG_ENGINE_MISSING)], exit_status=1,
         engine_started=False, settings=None),
    Case("assets_missing", assets=False, steps=[ok_box(MSG_ASSETS_MISSING)], exit_status=1,
         engine_started=False, settings=None),
    Case("default_settings_missing", store=STORE, files=STORE_FILES, default_settings=False,
         steps=[found_box(STORE_GAME + r"\ULTHDAT.MPQ", "Yes"), ok_box(MSG_SETTINGS_MISSING)],
         archive_from=STORE_GAME + r"\ULTHDAT.MPQ", settings=None, exit_status=1,
         engine_started=False),
    # The engine's command line with its terminator fills the 32,768-character buffer exactly,
    # or needs one more.
    Case("arguments_longest_that_fit", archive_present=0, archive_from="kept",
         command_line_length=32767),
    Case("arguments_too_long", archive_present=0, archive_from="kept",
         command_line_length=32768, steps=[ok_box(MSG_TOO_LONG)], exit_status=1,
         engine_started=False),
    # A find offered to the player.
    Case("store_find_yes", store=STORE, files=STORE_FILES, engine_exit=7, exit_status=7,
         steps=[found_box(STORE_GAME + r"\ULTHDAT.MPQ", "Yes")],
         archive_from=STORE_GAME + r"\ULTHDAT.MPQ"),
    Case("store_64bit_view_find_yes", store=STORE, store_root="SOFTWARE", files=STORE_FILES,
         steps=[found_box(STORE_GAME + r"\ULTHDAT.MPQ", "Yes")],
         archive_from=STORE_GAME + r"\ULTHDAT.MPQ"),
    Case("default_folder_find_yes", files={r"C:\Program Files\Ulthane\ULTHDAT.MPQ": 2 * MIB},
         steps=[found_box(r"C:\Program Files\Ulthane\ULTHDAT.MPQ", "Yes")],
         archive_from=r"C:\Program Files\Ulthane\ULTHDAT.MPQ"),
    # No: the dialog follows, and the default folder's archive is never offered.
    Case("store_find_no_then_pick",
         store=STORE, files={**STORE_FILES, r"C:\Ulthane\ULTHDAT.MPQ": MIB,
                             PICKS + r"\ulthdat.mpq": MIB + 1},
         steps=[found_box(STORE_GAME + r"\ULTHDAT.MPQ", "No"), SELECT_BOX,
                Pick(PICKS + r"\ulthdat.mpq")],
         archive_from=PICKS + r"\ulthdat.mpq"),
    Case("store_find_cancel", store=STORE, files=STORE_FILES,
         steps=[found_box(STORE_GAME + r"\ULTHDAT.MPQ", "Cancel")], engine_started=False,
         settings=None),
    Case("store_find_closed", store=STORE, files=STORE_FILES,
         steps=[found_box(STORE_GAME + r"\ULTHDAT.MPQ", "close")], engine_started=False,
         settings=None),
    # Once the archive is imported, a later run starts the engine at once, even when the
    # found archive is gone, and keeps the settings the player has changed.
    Case("second_run_skips_import", store=STORE, files=STORE_FILES,
         steps=[found_box(STORE_GAME + r"\ULTHDAT.MPQ", "Yes")],
         archive_from=STORE_GAME + r"\ULTHDAT.MPQ", edited_settings=PLAYER_SETTINGS,
         again=dict(steps=[], settings=PLAYER_SETTINGS, files={}, engine_exit=4,
                    exit_status=4)),
    # A refused pick leaves nothing behind: the next run searches and asks again.
    no_find("dialog_refused_then_asked_again", PICKS + r"\ULTHDAT copy.MPQ",
            files={PICKS + r"\ULTHDAT copy.MPQ": 2 * MIB}, more=[ok_box(MSG_REFUSED)],
            exit_status=1, engine_started=False, settings=None,
            again=dict(steps=[SELECT_BOX, Pick(None)], exit_status=0)),
    # A folder in the place of the per-user archive: the copy fails.
    # Store values of other types and an empty one are passed over, whatever they leave behind.
    Case("store_values_of_other_types_passed_over", store=STORE_OTHER_TYPES,
         files={STORE_GAME + r"\ULTHDAT.MPQ": MIB, OTHER_GAME + r"\ULTHDAT.MPQ": MIB,
                r"C:\ULTHDAT.MPQ": MIB},
         steps=[found_box(STORE_GAME + r"\ULTHDAT.MPQ", "Cancel")], engine_started=False,
         settings=None),
    # Copies that fail partway (a data or config folder on a full disk) leave nothing behind:
    # the next run, with room on the disk, offers the import again or installs the settings,
    # and never uses a half-written file.
    Case("archive_copy_fails_partway", store=STORE, small_disk=(DATA_DIR, MIB),
         files={**STORE_FILES, STORE_GAME + r"\ULTHDAT.MPQ": 2 * MIB},
         steps=[found_box(STORE_GAME + r"\ULTHDAT.MPQ", "Yes"), ok_box(MSG_COPY_FAILED)],
         exit_status=1, engine_started=False, settings=None,
         again=dict(small_disk=(DATA_DIR, 8 * MIB), exit_status=0, engine_started=True,
                    steps=[found_box(STORE_GAME + r"\ULTHDAT.MPQ", "Yes")],
                    archive_from=STORE_GAME + r"\ULTHDAT.MPQ", settings=DEFAULT_SETTINGS)),
    Case("settings_copy_fails_partway", archive_present=0, archive_from="kept",
         small_disk=("Config", 64 * 1024), default_settings=BIG_SETTINGS,
         steps=[ok_box(MSG_SETTINGS_MISSING)], exit_status=1, engine_started=False,
         settings=None,
         again=dict(small_disk=("Config", 1024 * 1024), steps=[], exit_status=0,
                    engine_started=True, settings=BIG_SETTINGS)),
    # What an earlier run cut short by a crash left under the temporary names blocks nothing.
    Case("leftovers_of_interrupted_copies", store=STORE, files=STORE_FILES,
         leftovers={DATA_DIR + r"\ULTHDAT.TMP": b"archive " * 512,
                    r"Config\ulthane.tmp": b"; default sett"},
         steps=[found_box(STORE_GAME + r"\ULTHDAT.MPQ", "Yes")],
         archive_from=STORE_GAME + r"\ULTHDAT.MPQ"),
    Case("archive_target_is_folder", archive_present="folder", store=STORE, files=STORE_FILES,
         steps=[found_box(STORE_GAME + r"\ULTHDAT.MPQ", "Yes"), ok_box(MSG_COPY_FAILED)],
         exit_status=1, engine_started=False, settings=None),
    # The open-file dialog.
    no_find("dialog_cancelled", None, engine_started=False, settings=None),
    no_find("dialog_pick_symlink_in_dx", DISC + r"\dx\ULTHDAT.MPQ.symlink",
            files={DISC + r"\ULTHDAT.MPQ": MIB, DISC + r"\dx\readme.txt": 10},
            archive_from=DISC + r"\ULTHDAT.MPQ"),
    no_find("dialog_pick_small_parent_usable", DISC + r"\dx\ULTHDAT.MPQ",
            files={DISC + r"\ULTHDAT.MPQ": MIB, DISC + r"\dx\ULTHDAT.MPQ": 4096},
            archive_from=DISC + r"\ULTHDAT.MPQ"),
    no_find("dialog_pick_other_name_refused", PICKS + r"\ULTHDAT copy.MPQ",
            files={PICKS + r"\ULTHDAT copy.MPQ": 2 * MIB}, more=[ok_box(MSG_REFUSED)],
            exit_status=1, engine_started=False, settings=None),
    no_find("dialog_pick_too_small_refused", PICKS + r"\ULTHDAT.MPQ",
            files={PICKS + r"\ULTHDAT.MPQ": MIB - 1}, more=[ok_box(MSG_REFUSED)],
            exit_status=1, engine_started=False, settings=None),
]


# ---------------------------------------------------------------------------------------------
# Tools


class Tools:
    def __init__(self, args):
        # Wine 8 without its preloader (Debian ships none for wine64) now and then finds the
        # address of the shared user data taken at start-up ("failed to map the shared user
        # data"); without address-space randomisation the layout is the same on every start.
        # The setting is inherited by every process Wine starts from it.
        setarch = shutil.which("setarch")
        self.wine = ([setarch, platform.machine(), "-R"] if setarch else []) + [args.wine]
        self.wineserver = args.wineserver or find_wineserver(args.wine)
        self.xvfb = args.xvfb
        self.xdotool = args.xdotool
        self.vendor = args.vendor
        self.work = Path(args.work)
        self.template = Path(args.template)


def find_wineserver(wine):
    real = Path(os.path.realpath(shutil.which(wine) or wine))
    for candidate in (real.parent / "wineserver", Path("/usr/lib/wine/wineserver")):
        if candidate.exists():
            return str(candidate)
    found = shutil.which("wineserver")
    if not found:
        raise Failure("no wineserver found beside " + wine)
    return found


def wine_env(prefix, display=None):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("WINE") and k not in ("DISPLAY", "XAUTHORITY")}
    env.update({
        "WINEPREFIX": str(prefix),
        # ULTHANE_E2E_WINEDEBUG (e.g. "err+all") brings Wine's messages back when a case
        # needs looking into; they go to the case's launcher.out.
        "WINEDEBUG": os.environ.get("ULTHANE_E2E_WINEDEBUG", "-all"),
        # No Mono or Gecko installers, no menu entries on the host.
        "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
        "LC_ALL": "C.UTF-8",
    })
    if display is not None:
        env["DISPLAY"] = display
    return env


def die_with_driver():
    """Run in every child before it starts: the kernel ends the child when the driver dies,
    even by SIGKILL (CTest's time limit), so no display or Wine process outlives a case."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (AttributeError, OSError):
        pass


def run(cmd, env, timeout=COMMAND_TIMEOUT, check=True, log=None):
    """Runs a command to its end, bounded in time. Output goes through temporary files, not
    pipes: Wine's server and services, started by the first Wine command of a prefix, inherit
    the command's output handles and would keep a pipe open long after the command ended."""
    if case_deadline is not None:
        left = case_deadline - time.monotonic()
        if left <= 0:
            raise Failure("the case ran out of its %d s" % CASE_TIMEOUT)
        timeout = min(timeout, left)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        try:
            code = subprocess.run(cmd, env=env, stdout=out, stderr=err, timeout=timeout,
                                  stdin=subprocess.DEVNULL, preexec_fn=die_with_driver).returncode
        except subprocess.TimeoutExpired:
            raise Failure("timed out after %ss: %s" % (timeout, " ".join(map(str, cmd))))
        out.seek(0)
        err.seek(0)
        done = subprocess.CompletedProcess(cmd, code, out.read(), err.read())
    if log:
        log("$ %s -> %d" % (" ".join(map(str, cmd)), done.returncode))
    if check and done.returncode != 0:
        raise Failure("%s failed (%d): %s" % (" ".join(map(str, cmd)), done.returncode,
                                             done.stderr.decode(errors="replace")))
    return done


def stop_server(tools, prefix):
    """Kills every Wine process of the prefix and waits, bounded, for its server to end."""
    env = wine_env(prefix)
    for option in ("-k", "-w"):
        try:
            subprocess.run([tools.wineserver, option], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=SERVER_STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            pass


def reg_file(path, text):
    # regedit's format; UTF-16 with a byte-order mark keeps non-ASCII values intact.
    path.write_bytes(b"\xff\xfe" + ("Windows Registry Editor Version 5.00\r\n\r\n" + text)
                     .replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-16-le"))


def reg_string(value):
    return '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"')


# ---------------------------------------------------------------------------------------------
# One case


def content_of(winpath, size):
    """Distinct bytes per file, so that a copy shows which source it came from."""
    head = ("archive " + winpath + "\n").encode()
    body = (head * (size // len(head) + 1))[:size]
    return body


class Session:
    def __init__(self, tools, case, args):
        self.tools = tools
        self.case = case
        self.args = args
        self.dir = tools.work / case.name
        self.prefix = self.dir / "prefix"
        self.xvfb = None
        self.launcher = None
        self.display = None
        self.logfile = None
        self.outputs = []
        self.runs = 0
        self.mounts = []

    def output(self, name):
        """A file in the case's folder for a child's output, closed when the case ends."""
        out = open(self.dir / name, "wb")
        self.outputs.append(out)
        return out

    def log(self, line):
        print(line, flush=True)
        if self.logfile:
            self.logfile.write(line + "\n")
            self.logfile.flush()

    # Paths --------------------------------------------------------------------------------

    def unix(self, winpath):
        drive, _, rest = winpath.partition(":\\")
        if drive.upper() != "C":
            raise Failure("only drive C is laid out: " + winpath)
        return self.prefix.joinpath("drive_c", *[p for p in rest.split("\\") if p])

    # Set-up -------------------------------------------------------------------------------

    def start(self):
        if not (self.tools.template / "system.reg").exists():
            raise Failure("no Wine prefix at %s: run the prefix fixture first" % self.tools.template)
        if self.dir.exists():
            stop_server(self.tools, self.prefix)
            self.unmount_small_disks()
            shutil.rmtree(self.dir)
        self.dir.mkdir(parents=True)
        self.logfile = open(self.dir / "case.log", "w", encoding="utf-8")
        copy_prefix(self.tools.template, self.prefix)
        self.start_xvfb()
        self.env = wine_env(self.prefix, self.display)
        # Starts this prefix's server and desktop before the launcher, and checks them.
        self.appdata = json.loads(self.probe("ready").stdout.decode())
        self.log("application data: " + self.appdata)

    def start_xvfb(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            [self.tools.xvfb, "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=self.output("xvfb.log"),
            preexec_fn=die_with_driver)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                os.close(read_end)
                raise Failure("Xvfb did not report its display")
            chunk = os.read(read_end, 16)
            if not chunk:
                os.close(read_end)
                raise Failure("Xvfb ended before reporting its display")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.log("Xvfb on display " + self.display)

    def lay_out(self):
        c = self.case
        release = self.unix(c.release)
        engine_dir = release / "Engine"
        (engine_dir / "assets").mkdir(parents=True)
        shutil.copy(self.args.launcher, release / "launcher.exe")
        if c.engine == "file":
            shutil.copy(self.args.engine, engine_dir / "cindervault.exe")
        elif c.engine == "folder":
            (engine_dir / "cindervault.exe").mkdir()
        if c.engine_exit:
            (engine_dir / "standin-exit-code.txt").write_text(str(c.engine_exit))
        if c.assets:
            (engine_dir / "assets" / "ASSETS_VERSION").write_text("1\n")
        if c.default_settings:
            (engine_dir / "default-ulthane.ini").write_bytes(
                DEFAULT_SETTINGS if c.default_settings is True else c.default_settings)

        root = self.unix(self.appdata) / "Ulthane First Person"
        if c.small_disk is not None:
            self.mount_small_disk(root / c.small_disk[0], c.small_disk[1])
        for relative, content in c.leftovers.items():
            leftover = root.joinpath(*relative.split("\\"))
            leftover.parent.mkdir(parents=True, exist_ok=True)
            leftover.write_bytes(content)
            leftover.chmod(0o444)
        if c.archive_present is not None:
            (root / "Original Game Data").mkdir(parents=True, exist_ok=True)
            target = root / "Original Game Data" / "ULTHDAT.MPQ"
            if c.archive_present == "folder":
                target.mkdir()
            else:
                target.write_bytes(content_of("present", c.archive_present))
        if c.settings_present is not None:
            (root / "Config").mkdir(parents=True, exist_ok=True)
            (root / "Config" / "ulthane.ini").write_bytes(c.settings_present)

        self.sources = dict(c.files)
        for winpath, size in c.files.items():
            path = self.unix(winpath)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(content_of(winpath, size))

        if c.store:
            text = ""
            for subkey, value in c.store:
                text += "[HKEY_LOCAL_MACHINE\\%s\\%s\\Games\\%s]\n" % (
                    c.store_root, self.tools.vendor, subkey)
                text += '"path"=%s\n\n' % (value if isinstance(value, RegData)
                                            else reg_string(value))
            reg = self.dir / "store.reg"
            reg_file(reg, text)
            run(self.tools.wine + ["reg", "import", host_path(reg)], self.env, log=self.log)

    def mount_small_disk(self, folder, size):
        """Puts `folder` on a tmpfs of `size` bytes, so that a copy into it fails partway."""
        folder.mkdir(parents=True, exist_ok=True)
        if os.geteuid() != 0:
            raise Skipped("a small file system for %s needs root to mount" % folder.name)
        done = run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size, "tmpfs",
                    str(folder)], os.environ, check=False, log=self.log)
        if done.returncode != 0:
            raise Skipped("mounting a tmpfs was refused: "
                          + done.stderr.decode(errors="replace").strip())
        self.mounts.append(folder)

    def resize_small_disk(self, size):
        run(["mount", "-o", "remount,size=%d" % size, str(self.mounts[-1])], os.environ,
            log=self.log)

    def unmount_small_disks(self):
        """Unmounts this case's small file systems, also those of an earlier run of the case
        that was killed before its clean-up."""
        inside_case = str(self.dir.resolve()) + "/"
        try:
            with open("/proc/self/mounts", encoding="utf-8", errors="replace") as table:
                points = [re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)),
                                 line.split()[1]) for line in table if line.strip()]
        except OSError:
            points = []
        for point in sorted((p for p in points if p.startswith(inside_case)), reverse=True):
            if run(["umount", point], os.environ, check=False, log=self.log).returncode != 0:
                run(["umount", "-l", point], os.environ, check=False, log=self.log)
        self.mounts = []

    # Names the launcher composes ------------------------------------------------------------

    def user_paths(self):
        root = self.appdata + "\\Ulthane First Person"
        return {"data": root + "\\Original Game Data", "saves": root + "\\Saves",
                "config": root + "\\Config"}

    def engine_command_line(self, tail):
        p = self.user_paths()
        line = '"%s\\Engine\\cindervault.exe" --ulthane --data-dir "%s" --save-dir "%s" ' \
               '--config-dir "%s"' % (self.case.release, p["data"], p["saves"], p["config"])
        return line + (" " + tail if tail else "")

    # Running and answering ------------------------------------------------------------------

    def start_launcher(self):
        c = self.case
        exe = c.release + "\\launcher.exe"
        self.runs += 1
        self.launcher_out = self.dir / ("launcher.out" if self.runs == 1 else
                                        "launcher-%d.out" % self.runs)
        out = self.output(self.launcher_out.name)
        tail = c.tail
        if c.command_line_length is not None:
            # Pad the tail so that the engine's command line has exactly the wanted length.
            base = len(self.engine_command_line("x")) - 1
            tail = "x" * (c.command_line_length - base)
            assert len(self.engine_command_line(tail)) == c.command_line_length
        self.tail = tail
        if tail is None:
            cmd = self.tools.wine + [str(self.unix(exe))]
        else:
            # The launcher's own command line exactly as Windows would pass it.
            line = '"%s"%s%s' % (exe, c.separator, tail)
            (self.dir / "cmdline.txt").write_bytes(line.encode("utf-8"))
            cmd = self.tools.wine + [self.args.probe, "run", exe,
                   host_path(self.dir / "cmdline.txt")]
        self.log("start: " + " ".join(cmd))
        self.launcher = subprocess.Popen(cmd, env=self.env, stdout=out, stderr=subprocess.STDOUT,
                                         cwd=str(self.prefix / "drive_c"),
                                         stdin=subprocess.DEVNULL, preexec_fn=die_with_driver)

    def probe(self, *args, timeout=COMMAND_TIMEOUT, check=True):
        return run(self.tools.wine + [self.args.probe] + [str(a) for a in args], self.env,
                   timeout=timeout, check=check)

    def wait_window(self, timeout, gone=None):
        """Waits for the launcher's next dialog (after `gone` has closed), in short probes, so
        that a launcher that ends instead fails the case at once."""
        deadline = time.monotonic() + timeout
        while True:
            left = max(0.0, min(2.0, deadline - time.monotonic()))
            args = ["wait", int(left * 1000)] + ([gone] if gone else [])
            done = self.probe(*args, timeout=left + COMMAND_TIMEOUT, check=False)
            text = done.stdout.decode("utf-8", errors="replace").strip()
            if done.returncode == 0:
                break
            if self.launcher.poll() is not None:
                raise Failure("the launcher ended (status %d) instead of showing a window"
                              % self.launcher.returncode)
            if time.monotonic() >= deadline:
                raise Failure("no dialog within %ss; visible windows: %s" % (timeout, text))
        window = json.loads(text.splitlines()[-1])
        self.log("window: " + json.dumps(window, ensure_ascii=False))
        return window

    def xdo(self, *args):
        return run([self.tools.xdotool] + [str(a) for a in args], self.env).stdout.decode()

    def click(self, x, y):
        """Moves the pointer to x,y and clicks there. Wine maps a window some moments after
        showing it, so the click waits until the pointer is at x,y over a window other than
        the root; a click before that would be lost."""
        deadline = time.monotonic() + WINDOW_TIMEOUT
        root = self.xdo("search", "--maxdepth", "0", "").split()
        while True:
            self.xdo("mousemove", "--sync", x, y)
            location = dict(item.split("=", 1) for item in
                            self.xdo("getmouselocation", "--shell").split())
            if (location.get("X"), location.get("Y")) == (str(x), str(y)) \
                    and location.get("WINDOW") not in root + [None]:
                break
            if time.monotonic() > deadline:
                raise Failure("no window under the pointer at %d,%d: %r" % (x, y, location))
            time.sleep(0.05)
        self.log("click at %d,%d on X window %s" % (x, y, location["WINDOW"]))
        self.xdo("click", "1")

    def centre(self, control):
        left, top, right, bottom = control["rect"]
        return (left + right) // 2, (top + bottom) // 2

    def buttons(self, window):
        return [c for c in window["controls"] if c["class"].lower() == "button" and c["visible"]
                and c["text"]]

    def answer_box(self, step, previous):
        window = self.wait_window(FIRST_WINDOW_TIMEOUT if previous is None else WINDOW_TIMEOUT,
                                  previous)
        statics = [c["text"] for c in window["controls"]
                   if c["class"].lower() == "static" and c["text"]]
        labels = [b["text"].replace("&", "") for b in self.buttons(window)]
        expect(window["title"], step.title, "title of the box")
        expect(statics, [step.text], "text of the box")
        expect(labels, step.buttons, "buttons of the box")
        icons = [c for c in window["controls"] if c["class"].lower() == "static"
                 and c["style"] & 0x1F == 3 and c["visible"]]  # SS_ICON
        expect(len(icons), 1, "icons in the box")
        icon = json.loads(self.probe("icon", icons[0]["hwnd"], WINDOW_TIMEOUT * 1000,
                                     check=False).stdout.decode())
        expect(icon, step.icon, "icon of the box")
        if step.answer == "close":
            self.click(*window["close"])
        else:
            button = [b for b in self.buttons(window) if b["text"].replace("&", "") == step.answer]
            self.click(*self.centre(button[0]))
        return window["hwnd"]

    def answer_dialog(self, step, previous):
        window = self.wait_window(WINDOW_TIMEOUT, previous)
        expect(window["title"], DIALOG_TITLE, "title of the open-file dialog")
        by_label = {b["text"].replace("&", ""): b for b in self.buttons(window)}
        if step.path is None:
            self.click(*self.centre(by_label["Cancel"]))
            return window["hwnd"]
        # The file-name field: the edit control inside the combo box cmb13 (id 0x47c), or the
        # plain edit control edt1 (id 0x480) of older dialog templates.
        combo = [c for c in window["controls"] if c["id"] == 0x47C and c["visible"]]
        edits = [c for c in window["controls"] if c["class"].lower() == "edit" and c["visible"]
                 and (c["id"] == 0x480 or (combo and inside(c["rect"], combo[0]["rect"])))]
        if not edits:
            raise Failure("no file-name field in the dialog")
        field_ = edits[0]
        self.click(*self.centre(field_))
        self.xdo("type", "--delay", "20", "--", step.path)
        deadline = time.monotonic() + WINDOW_TIMEOUT
        while True:
            typed = json.loads(self.probe("gettext", field_["hwnd"]).stdout.decode())
            if typed == step.path:
                break
            if time.monotonic() > deadline:
                raise Failure("the file-name field holds %r, not %r" % (typed, step.path))
            time.sleep(0.1)
        self.click(*self.centre(by_label["Open"]))
        return window["hwnd"]

    def wait_exit(self, previous):
        """Waits for the launcher to end; a further box or dialog meanwhile fails the case at
        once, with what it says."""
        deadline = time.monotonic() + EXIT_TIMEOUT
        while True:
            try:
                return self.launcher.wait(timeout=1)
            except subprocess.TimeoutExpired:
                pass
            shown = self.probe("wait", 0, *([previous] if previous else []), check=False)
            if shown.returncode == 0 and self.launcher.poll() is None:
                window = json.loads(shown.stdout.decode().strip().splitlines()[-1])
                texts = [c["text"] for c in window["controls"]
                         if c["class"].lower() == "static" and c["text"]]
                raise Failure("unexpected window %r: %r" % (window["title"], texts))
            if time.monotonic() > deadline:
                raise Failure("the launcher did not end within %ss" % EXIT_TIMEOUT)

    # Checks ---------------------------------------------------------------------------------

    def check(self, status):
        c = self.case
        if status != c.exit_status:
            for out in self.outputs:
                out.flush()
            said = self.launcher_out.read_bytes().decode(errors="replace")[-2000:]
            raise Failure("exit status of the launcher: got %d, expected %d; output: %r"
                          % (status, c.exit_status, said))
        root = self.unix(self.appdata) / "Ulthane First Person"
        release = self.unix(c.release)
        record_file = release / "Engine" / "standin-record.json"
        if c.engine_started:
            if not record_file.exists():
                raise Failure("the engine was not started")
            record = json.loads(record_file.read_text(encoding="utf-8"))
            wanted = self.engine_command_line(self.tail)
            if len(wanted) >= WINE_COMMAND_LINE_LIMIT and len(record["cmdline"]) < len(wanted):
                # Wine's CreateProcessW cuts such a line where Windows would refuse it; what
                # arrives must still be the start of the line the launcher composed.
                wanted = wanted[:WINE_COMMAND_LINE_LIMIT - 1]
            expect(record["cmdline"], wanted, "the engine's command line")
            expect(record["first_person"], "1", "CINDERVAULT_FIRST_PERSON")
            expect(record["cwd"], c.release + "\\Engine", "the engine's working folder")
            expect(record["exit"], c.engine_exit, "the engine's exit code")
        elif record_file.exists():
            raise Failure("the engine was started: " + record_file.read_text(encoding="utf-8"))

        for sub in ("Original Game Data", "Saves", "Config"):
            if c.engine != "file" or not c.assets:
                break
            if not (root / sub).is_dir():
                raise Failure("per-user folder %s was not created" % sub)
        if c.engine != "file" or not c.assets:
            expect((root / "Original Game Data").exists(), False,
                   "per-user folders made before the release checks passed")

        target = root / "Original Game Data" / "ULTHDAT.MPQ"
        if c.archive_from == "kept":
            expect(target.read_bytes(), content_of("present", c.archive_present),
                   "the archive already present")
        elif c.archive_from is not None:
            wanted = content_of(c.archive_from, self.sources[c.archive_from])
            if not target.is_file() or target.read_bytes() != wanted:
                raise Failure("the per-user archive is not a copy of " + c.archive_from)
        elif c.archive_present == "folder":
            expect(target.is_dir(), True, "the folder in the archive's place")
        else:
            expect(target.exists(), False, "a per-user archive")
        # Sources are never modified.
        for winpath, size in c.files.items():
            if self.unix(winpath).read_bytes() != content_of(winpath, size):
                raise Failure("source %s was modified" % winpath)

        # A copy is made under a temporary name and renamed once complete; none is left behind.
        for temporary in (root / "Original Game Data" / "ULTHDAT.TMP",
                          root / "Config" / "ulthane.tmp"):
            expect(temporary.exists(), False, "the temporary file " + temporary.name)

        settings = root / "Config" / "ulthane.ini"
        if c.settings is None:
            expect(settings.exists(), False, "a settings file")
        else:
            expect(settings.read_bytes() if settings.exists() else None, c.settings,
                   "the settings file")

    # Whole case -----------------------------------------------------------------------------

    def execute(self):
        global case_deadline
        case_deadline = time.monotonic() + CASE_TIMEOUT
        self.start()
        self.lay_out()
        self.run_launcher()
        c = self.case
        if c.again is None:
            return
        # The second run: the same prefix, release and per-user folders.
        self.log("second run")
        engine_dir = self.unix(c.release) / "Engine"
        (engine_dir / "standin-record.json").unlink(missing_ok=True)
        for winpath in c.files:
            if winpath not in c.again.get("files", c.files):
                self.unix(winpath).unlink()
        if c.edited_settings is not None:
            settings = self.unix(self.appdata) / "Ulthane First Person" / "Config" / "ulthane.ini"
            settings.write_bytes(c.edited_settings)
        self.case = dataclasses.replace(c, again=None, **c.again)
        if self.case.small_disk != c.small_disk:
            self.resize_small_disk(self.case.small_disk[1])
        exit_code = engine_dir / "standin-exit-code.txt"
        exit_code.unlink(missing_ok=True)
        if self.case.engine_exit:
            exit_code.write_text(str(self.case.engine_exit))
        self.run_launcher()

    def run_launcher(self):
        """One run of the launcher: its windows answered, its results checked."""
        self.start_launcher()
        previous = None
        for step in self.case.steps:
            if isinstance(step, Box):
                previous = self.answer_box(step, previous)
            else:
                previous = self.answer_dialog(step, previous)
        status = self.wait_exit(previous)
        self.log("launcher exit status %d" % status)
        self.check(status)

    def finish(self, passed):
        global case_deadline
        case_deadline = None
        if self.prefix.exists():
            stop_server(self.tools, self.prefix)
            remove_server_folder(self.prefix)
        if self.launcher and self.launcher.poll() is None:
            self.launcher.kill()
            self.launcher.wait(timeout=SERVER_STOP_TIMEOUT)
        self.unmount_small_disks()
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait(timeout=10)
        for out in self.outputs:
            out.close()
        if self.logfile:
            self.logfile.close()
        if passed and os.environ.get("ULTHANE_KEEP_PREFIX") != "1":
            shutil.rmtree(self.dir, ignore_errors=True)


def copy_prefix(template, prefix):
    """Copies a Wine prefix. Wine only reads its system DLLs, so those folders are hard-linked
    (quick, and no 700 MB per case); everything else, the registry included, is copied. cp keeps
    the prefix's symbolic links (dosdevices) as they are."""
    windows = Path("drive_c") / "windows"
    shared = {windows / name for name in ("system32", "syswow64", "winsxs")}

    def copy(relative):
        for entry in sorted((template / relative).iterdir()):
            name = relative / entry.name
            if name in shared:
                run(["cp", "-al", str(entry), str(prefix / name)], os.environ, timeout=120)
            elif name in (Path("drive_c"), windows) and entry.is_dir() and not entry.is_symlink():
                (prefix / name).mkdir()
                copy(name)
            else:
                run(["cp", "-a", str(entry), str(prefix / name)], os.environ, timeout=120)

    prefix.mkdir(parents=True)
    copy(Path("."))
    # Debian's Wine keeps the name of the prefix's server folder in /tmp in the file
    # "wineserver"; every copy would share the template's and tell its server apart from the
    # others only by the prefix folder's inode number, which the file system hands out again
    # as soon as an earlier prefix is deleted. Without the file, Wine makes a folder of the
    # copy's own.
    (prefix / "wineserver").unlink(missing_ok=True)


def remove_server_folder(prefix):
    """Removes the prefix's folder in /tmp, once its server has ended."""
    marker = prefix / "wineserver"
    if not marker.is_file():
        return
    name = marker.read_text(errors="replace").strip()
    if not re.fullmatch(r"wine-[A-Za-z0-9]+", name):
        return
    for base in {os.environ.get("TMPDIR") or "/tmp", "/tmp"}:
        folder = Path(base) / name
        if folder.is_dir() and not folder.is_symlink():
            shutil.rmtree(folder, ignore_errors=True)


def host_path(path):
    """The Windows name of a host file: drive Z: is the host's root in every Wine prefix."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def inside(inner, outer):
    return (inner[0] >= outer[0] and inner[1] >= outer[1] and inner[2] <= outer[2]
            and inner[3] <= outer[3])


def expect(got, wanted, what):
    if got != wanted:
        raise Failure("%s: got %r, expected %r" % (what, got, wanted))


def run_case(tools, args):
    cases = {c.name: c for c in CASES}
    if args.case not in cases:
        raise Failure("unknown case " + args.case)
    session = Session(tools, cases[args.case], args)
    passed = False
    try:
        session.execute()
        passed = True
    except Skipped:
        passed = True  # nothing to keep for inspection
        raise
    finally:
        session.finish(passed)
    print("PASS", args.case)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("action", choices=["list", "run"])
    parser.add_argument("case", nargs="?")
    parser.add_argument("--wine", default="wine")
    parser.add_argument("--wineserver")
    parser.add_argument("--xvfb", default="Xvfb")
    parser.add_argument("--xdotool", default="xdotool")
    parser.add_argument("--vendor", default="GOG.com")
    parser.add_argument("--work")
    parser.add_argument("--template")
    parser.add_argument("--launcher")
    parser.add_argument("--engine")
    parser.add_argument("--probe")
    args = parser.parse_args()
    if args.action == "list":
        print("\n".join(c.name for c in CASES))
        return 0
    # A terminated driver still stops its Wine server and its display.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(130))
    tools = Tools(args)
    try:
        run_case(tools, args)
    except Failure as failure:
        print("FAIL:", failure, file=sys.stderr)
        return 1
    except Skipped as reason:
        print("SKIPPED:", reason)
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
