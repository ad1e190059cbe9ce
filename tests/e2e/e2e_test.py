#!/usr/bin/env python3
"""End-to-end tests: the real program under Wine, driven from outside as the shell and a user would.

    e2e_test.py --exe QUARNDavodeTrayLite.exe --driver e2e_driver.exe --fixture-state DIR
                --fixtures DIR --base-prefix DIR --work DIR [unittest arguments, e.g. a class name]

Every test class gets a sandbox of its own below --work:

  prefix/   a copy of the booted prefix --base-prefix (booted first through scripts/wine-prefix.sh)
            with its own persistent wineserver, killed when the class ends
  program/  a copy of the executable, so that the legacy locations beside the program (which the
            program also reads) belong to this sandbox alone
  profile/  LOCALAPPDATA (profile/Local) and APPDATA (profile/Roaming); Wine takes both from
            HKCU\\Volatile Environment, so they are set in the registry before the first start
  out/      output of Wine and of the driver

Windows: all processes of a sandbox share one Wine virtual desktop ("Default", 1024x768). The
driver finds the program's windows only when both live on the same desktop, and on a virtual desktop
the shell removes a tray icon in milliseconds (without one it takes about 2 s), which keeps the
shutdown fast. The desktop setting is imported with the rest of the registry; then the sandbox's
server is restarted (the import's own process brought the desktop up without the setting), so the
next process creates the virtual desktop and every later one joins it.

The registry of each sandbox points every configured address at 127.0.0.1 (the fixture web site)
before the program's first start, so nothing leaves this machine.

The program runs with plain `wine` in the background with its output going to files (never pipes,
whose readers Wine's helper processes would keep waiting). The driver (e2e_driver_win32.cpp) runs
through scripts/wine-run.sh and writes its JSON answer to a file. Waits poll the log file, the
runtime document or the windows with a bounded time limit; nothing sleeps a fixed time where a
condition can be polled.

Sandboxes are removed when their class ends; the evidence stays in --work/artifacts/<class>/ (the
program's log and documents, Wine's and the driver's output), with a screenshot of the shown main
window in --work/artifacts/main-window.png.

Standard library only. Every run starts an Xvfb of its own (see Display).
"""

from __future__ import annotations

import argparse
import base64
import email
import email.policy
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request
from pathlib import Path

APP_NAME = "QUARN Rudad Evuro Lite"
APP_VERSION = "2026.05.25.5"
REG_PATH = r"HKCU\Software\QUARN Rozava Razu"
DATA_FOLDER = "QUARNDavodeTrayLite"
LOG_FILE = "quarn-faehre-tray-lite.log"
RUNTIME_FILE = "quarn-faehre-tray-lite-runtime.json"
STATE_FILE = "quarn-faehre-tray-lite-state.json"
ARCHIVE_FILE = "quarn-faehre-tray-lite-meldungsarchiv.jsonl"
TRAY_CLASS_PREFIX = "QUARNDavodeTrayLiteWindow"
LIST_PATH = "/news-service/aktuelle-meldungen"

WM_CLOSE = 0x0010
WM_TRAYICON = 1044
WM_LBUTTONDOWN = 0x0201
WM_LBUTTONUP = 0x0202
MK_LBUTTON = 0x0001
WM_APP_EXIT = 0x802A
WM_RBUTTONUP = 0x0205
WM_KEYDOWN = 0x0100
VK_RETURN = 0x0D
VK_ESCAPE = 0x1B
VK_DOWN = 0x28
IDOK = 1
IDCANCEL = 2
IDYES = 6
MENU_CLASS = "#32768"
INFO_WINDOW_CLASS = "QUARNDavodeTrayLiteInfoWindow"
RULE = "=" * 72
STARTUP_APPROVED_FOLDER_KEY = (r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer"
                               r"\StartupApproved\StartupFolder")
STARTUP_SHORTCUT = "QUARN Rodezo Zevov.lnk"

# Long enough that no scheduled check falls into a test run: only the start-up check and the
# checks a test asks for happen.
INTERVAL_MINUTES = 600

# The shared virtual desktop of a sandbox.
DESKTOP_SIZE = [1024, 768]

# Time limits. The first GUI start in a fresh prefix can take about 10 s under Wine.
START_TIMEOUT = 45
CHECK_TIMEOUT = 45
ACTION_TIMEOUT = 15
EXIT_TIMEOUT = 20
SECOND_INSTANCE_TIMEOUT = 30

ARGS: argparse.Namespace
REPO = Path(__file__).resolve().parents[2]
LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*)$")


def wine_path(path: Path) -> str:
    """The Windows form of a Unix path (drive Z: is the Unix root in every Wine prefix)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def reg_string(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def wait_until(predicate, timeout: float, what: str, interval: float = 0.1, detail=None):
    """Polls `predicate` until it returns a true value (which is returned) or the time is up."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            extra = f"\n{detail()}" if detail else ""
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}{extra}")
        time.sleep(interval)


def pid_alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def fixture_port(state_dir: Path) -> int:
    port_file = state_dir / "port"
    text = wait_until(lambda: port_file.is_file() and port_file.read_text().strip(), 20,
                      f"the fixture server's port file {port_file}")
    return int(text)


def address_values(port: int, list_path: str = LIST_PATH) -> dict[str, str]:
    """The ten configured addresses, all on the local fixture server."""
    base = f"http://127.0.0.1:{port}"
    site = f"{base}/site/"
    return {
        "BaseUrl": base,
        "ListUrl": base + list_path,
        "WebsiteBaseUrl": site,
        "VersionUrl": site + "versionen.html",
        "HelpUrl": site + "hilfe.html",
        "SetupUrl": site + "downloads/QUARNDavodeSetup.exe",
        "UpdateManifestUrl": site + "update.json",
        "StatsUrl": site + "QUARNDavode.txt",
        "SupportEmail": "support@127.0.0.1",
        "LicenseUrl": f"{base}/licence",
    }


class Display:
    """An Xvfb of this run's own. ctest runs test classes side by side, and each class's Wine
    virtual desktop sits at the screen's origin: on a shared screen one would cover the other."""

    process: subprocess.Popen | None = None

    @classmethod
    def ensure(cls) -> None:
        if cls.process is not None:
            return
        with tempfile.TemporaryFile() as display_file:
            cls.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(display_file.fileno()), "-screen", "0", "1280x800x24",
                 "-nolisten", "tcp"], pass_fds=(display_file.fileno(),),
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

            def number():
                display_file.seek(0)
                return display_file.read().decode().strip()

            os.environ["DISPLAY"] = ":" + wait_until(number, 20, "Xvfb to report its display")

    @classmethod
    def stop(cls) -> None:
        if cls.process is not None:
            cls.process.terminate()
            cls.process.wait(10)
            cls.process = None


class Sandbox:
    """A private Wine prefix, program copy and profile folder for one test class."""

    def __init__(self, name: str):
        self.name = name
        work = Path(ARGS.work)
        work.mkdir(parents=True, exist_ok=True)
        self._remove_stale(work, name)
        self.root = work / f"{name}-{os.getpid()}"
        if self.root.exists():
            shutil.rmtree(self.root)
        self.root.mkdir()
        (self.root / "owner.pid").write_text(f"{os.getpid()}\n")
        self.prefix = self.root / "prefix"
        self.program_dir = self.root / "program"
        self.exe = self.program_dir / Path(ARGS.exe).name
        self.local = self.root / "profile" / "Local"
        self.roaming = self.root / "profile" / "Roaming"
        self.data_dir = self.local / DATA_FOLDER
        self.out = self.root / "out"
        for folder in (self.program_dir, self.local, self.roaming, self.out):
            folder.mkdir(parents=True)
        self._counter = 0
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("QUARN_WINEPREFIX", None)
        self.env.pop("QUARN_TEST_FETCH_DEADLINE_SECONDS", None)  # only the class that wants it

        shutil.copy2(ARGS.exe, self.exe)
        self._copy_prefix()

    @staticmethod
    def _remove_stale(work: Path, name: str) -> None:
        """Sandboxes of runs that ended without cleaning up (killed by a time limit)."""
        for old in work.glob(f"{name}-*"):
            try:
                owner = int((old / "owner.pid").read_text())
            except (OSError, ValueError):
                owner = 0
            if owner and pid_alive(owner):
                continue
            if (old / "prefix").is_dir():
                subprocess.run(["wineserver", "-k"],
                               env=dict(os.environ, WINEPREFIX=str(old / "prefix")),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=30)
            shutil.rmtree(old, ignore_errors=True)

    def _copy_prefix(self) -> None:
        base = Path(ARGS.base_prefix)
        # Boots the shared prefix when it is missing; a no-op (under its lock) otherwise.
        self._run([str(REPO / "scripts" / "wine-prefix.sh"), str(base)], timeout=180,
                  env=dict(os.environ, WINEPREFIX=str(base)))
        subprocess.run(["cp", "-a", "--reflink=auto", str(base), str(self.prefix)], check=True,
                       stdin=subprocess.DEVNULL, timeout=120)
        # The copy's server is its own: nothing of the base server's bookkeeping may come along.
        try:
            (self.prefix / "wineserver").unlink()
        except FileNotFoundError:
            pass

    def next_out(self, stem: str) -> Path:
        self._counter += 1
        return self.out / f"{self._counter:03d}-{stem}"

    def _run(self, command: list[str], timeout: float, env: dict | None = None,
             stem: str = "cmd") -> subprocess.CompletedProcess:
        """Runs a command with its output in files; Wine's helper processes may inherit them."""
        out_path = self.next_out(stem + ".out")
        err_path = self.next_out(stem + ".err")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            result = subprocess.run(command, env=env or self.env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, timeout=timeout)
        result.stdout = out_path.read_text(errors="replace")
        result.stderr = err_path.read_text(errors="replace")
        return result

    def wine_run(self, args: list[str], timeout: float = 60, stem: str = "wine"):
        wrapper = [str(REPO / "scripts" / "wine-run.sh"), "--prefix", str(self.prefix)]
        return self._run(wrapper + args, timeout=timeout, stem=stem)

    def import_registry(self, values: dict[str, dict[str, str | int]],
                        delete_keys: tuple[str, ...] = ()) -> None:
        """One `reg import` for all values: {key below HKEY_CURRENT_USER: {name: str or int}}."""
        lines = ["Windows Registry Editor Version 5.00", ""]
        for key in delete_keys:
            lines += [f"[-HKEY_CURRENT_USER\\{key}]", ""]
        for key, entries in values.items():
            lines.append(f"[HKEY_CURRENT_USER\\{key}]")
            for name, data in entries.items():
                if isinstance(data, int):
                    lines.append(f"{reg_string(name)}=dword:{data:08x}")
                else:
                    lines.append(f"{reg_string(name)}={reg_string(data)}")
            lines.append("")
        reg_file = self.next_out("settings.reg")
        reg_file.write_text("\r\n".join(lines) + "\r\n", encoding="utf-8")
        result = self.wine_run(["reg", "import", wine_path(reg_file)], stem="reg-import")
        if result.returncode != 0:
            raise AssertionError(f"reg import failed ({result.returncode}): {result.stdout}"
                                 f"{result.stderr}\n{reg_file.read_text()}")

    def prepare(self, addresses: dict[str, str], settings: dict[str, int] | None = None,
                extra: dict[str, dict[str, str | int]] | None = None) -> None:
        """Profile folders, the shared virtual desktop, the program's registry key, and `extra`
        keys below HKEY_CURRENT_USER."""
        folders = {"Local AppData": wine_path(self.local), "AppData": wine_path(self.roaming)}
        explorer = r"Software\Microsoft\Windows\CurrentVersion\Explorer"
        program: dict[str, str | int] = dict(addresses)
        program["IntervalMinutes"] = INTERVAL_MINUTES
        program.update(settings or {})
        self.import_registry(
            {
                "Volatile Environment": {"LOCALAPPDATA": wine_path(self.local),
                                         "APPDATA": wine_path(self.roaming)},
                explorer + r"\User Shell Folders": folders,
                explorer + r"\Shell Folders": folders,
                r"Software\Wine\Explorer": {"Desktop": "Default"},
                r"Software\Wine\Explorer\Desktops": {
                    "Default": f"{DESKTOP_SIZE[0]}x{DESKTOP_SIZE[1]}"},
                REG_PATH.split("\\", 1)[1]: program,
                **(extra or {}),
            },
            # Left behind in the shared prefix by other tests, perhaps.
            delete_keys=(REG_PATH.split("\\", 1)[1],))
        # The import's own process has already brought up the desktop, without the virtual desktop
        # setting. A new server (which saves the registry as the old one ends) starts afresh: the
        # next process creates the virtual desktop, and every later one joins it.
        self.kill()
        subprocess.run(["wineserver", "-w"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        code, desktop = self.driver("desktop")
        if desktop is None:
            # A Wine start that ended before the driver ran (seen once in many hundred starts,
            # right after the server restart). The query only reads, so it is asked once more.
            print(f"the desktop query gave no answer (exit code {code}); asking once more",
                  flush=True)
            code, desktop = self.driver("desktop")
        if desktop != {"rect": [0, 0] + DESKTOP_SIZE}:
            raise AssertionError(f"no virtual desktop of {DESKTOP_SIZE} in the sandbox: {desktop}"
                                 f" (exit code {code})")

    def reg_values(self, key: str = REG_PATH) -> dict[str, tuple[str, str]]:
        """{name: (type, data)} of a key's values as `reg query` prints them ("REG_DWORD", "0x1").
        Value names with blanks are not needed here and not supported."""
        result = self.wine_run(["reg", "query", key], stem="reg-query")
        values = {}
        for line in result.stdout.splitlines():
            parts = line.split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_") and line.startswith(" "):
                values[parts[0]] = (parts[1], parts[2].strip() if len(parts) == 3 else "")
        return values

    def reg_value_named(self, name: str, key: str) -> tuple[str, str] | None:
        """(type, data) of one value whose name may hold blanks, or None when missing."""
        result = self.wine_run(["reg", "query", key, "/v", name], stem="reg-query")
        pattern = re.compile(r"^\s+" + re.escape(name) + r"\s+(REG_\w+)\s*(.*)$")
        for line in result.stdout.splitlines():
            match = pattern.match(line)
            if match:
                return match.group(1), match.group(2).strip()
        return None

    def reg_query(self, name: str, key: str = REG_PATH) -> tuple[str, str] | None:
        """(type, data) of one registry value, or None when missing."""
        return self.reg_values(key).get(name)

    def driver(self, *args: str, timeout: float = 30):
        """Runs one driver command; returns (exit code, parsed JSON answer or None)."""
        answer = self.next_out("driver.json")
        quoted = [urllib.parse.quote(a, safe=" !#$&'()*+,-./:;<=>?@[\\]^_`{|}~") for a in args]
        result = self.wine_run([str(ARGS.driver), "--out", wine_path(answer)] + quoted,
                               timeout=timeout, stem="driver")
        if result.returncode == 2:
            raise AssertionError(f"driver usage error for {args}: {result.stderr}")
        value = None
        if answer.is_file():
            text = answer.read_text(encoding="utf-8").strip()
            if text:
                value = json.loads(text)
        return result.returncode, value

    def kill(self) -> None:
        """Ends every Wine process of the sandbox, its persistent server included."""
        subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)

    def keep_artifacts(self) -> Path:
        """Keeps the small evidence of a run (log, documents, Wine output) beside the sandboxes."""
        target = Path(ARGS.work) / "artifacts" / self.name
        shutil.rmtree(target, ignore_errors=True)
        target.mkdir(parents=True)
        if self.data_dir.is_dir():
            for item in self.data_dir.iterdir():
                if item.suffix in (".log", ".json", ".jsonl") or ".log." in item.name:
                    shutil.copy2(item, target / item.name)
        shutil.copytree(self.out, target / "out", dirs_exist_ok=True)
        return target

    def remove(self) -> None:
        shutil.rmtree(self.root, ignore_errors=True)


class Program:
    """One start of the program in a sandbox (with `args` on its command line)."""

    def __init__(self, sandbox: Sandbox, args: tuple[str, ...] = ()):
        self.sandbox = sandbox
        self.out_path = sandbox.next_out("program.out")
        self.err_path = sandbox.next_out("program.err")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(["wine", str(sandbox.exe), *args], env=sandbox.env,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                            start_new_session=True)
        self.started = time.monotonic()

    def running(self) -> bool:
        return self.process.poll() is None

    def wait_exit(self, timeout: float) -> int:
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {timeout:.0f} s\n"
                                 f"{log_tail(self.sandbox)}") from None


def log_path(sandbox: Sandbox) -> Path:
    return sandbox.data_dir / LOG_FILE


def log_events(sandbox: Sandbox) -> list[str]:
    """The log's entries without their time stamps (continuation lines of reports left out)."""
    try:
        text = log_path(sandbox).read_text(encoding="utf-8", errors="replace")
    except FileNotFoundError:
        return []
    events = []
    for line in text.splitlines():
        match = LOG_LINE.match(line)
        if match:
            events.append(match.group(1))
    return events


def log_tail(sandbox: Sandbox, lines: int = 40) -> str:
    try:
        text = log_path(sandbox).read_text(encoding="utf-8", errors="replace")
    except FileNotFoundError:
        return f"(no log file at {log_path(sandbox)})"
    tail = "\n".join(text.splitlines()[-lines:])
    return f"last lines of {log_path(sandbox)}:\n{tail}"


def wait_for_event(sandbox: Sandbox, pattern: str, after: int = 0, timeout: float = CHECK_TIMEOUT,
                   unless: str | None = None, program: Program | None = None):
    """The first log entry from index `after` on that matches `pattern` (a regular expression
    matched at the entry's start); returns (index, match). An entry matching `unless` that comes
    first, or the end of `program`, ends the wait at once with a failure."""
    regex = re.compile(pattern)
    stop = re.compile(unless) if unless else None

    def find():
        ended = program is not None and not program.running()
        found = look()
        if found is None and ended:
            raise AssertionError(f"the program ended with exit code {program.process.returncode} "
                                 f"before a log entry matching {pattern!r}\n{log_tail(sandbox)}")
        return found

    def look():
        for index, event in enumerate(log_events(sandbox)):
            if index >= after:
                match = regex.match(event)
                if match:
                    return index, match
                if stop and stop.match(event):
                    raise AssertionError(f"{event!r} came before an entry matching {pattern!r}\n"
                                         f"{log_tail(sandbox)}")
        return None

    return wait_until(find, timeout, f"a log entry matching {pattern!r}",
                      detail=lambda: log_tail(sandbox))


def read_json(path: Path):
    try:
        return json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return None


def runtime_document(sandbox: Sandbox):
    return read_json(sandbox.data_dir / RUNTIME_FILE)


def state_document(sandbox: Sandbox):
    return read_json(sandbox.data_dir / STATE_FILE)


def archive_lines(sandbox: Sandbox) -> list[dict]:
    try:
        text = (sandbox.data_dir / ARCHIVE_FILE).read_text(encoding="utf-8")
    except FileNotFoundError:
        return []
    return [json.loads(line) for line in text.splitlines() if line.strip()]


class ProgramTestCase(unittest.TestCase):
    """A sandbox per class, with the program started once and shared by the class's tests.

    Test methods are numbered because later ones build on the program state the earlier ones left.
    """

    list_path = LIST_PATH
    settings: dict[str, int] = {}
    extra_registry: dict[str, dict[str, str | int]] = {}
    # Environment variables of the program's starts in this class (the test seams that the program
    # reads under Wine only).
    program_environment: dict[str, str] = {}
    start_program = True

    sandbox: Sandbox
    program: Program | None
    pid: int
    hwnd: int

    @classmethod
    def fixture_state_dir(cls) -> Path:
        return Path(ARGS.fixture_state)

    @classmethod
    def setUpClass(cls):
        Display.ensure()
        cls.sandbox = Sandbox(cls.__name__)
        cls.sandbox.env.update(cls.program_environment)
        cls.program = None
        cls.extra_programs = []
        try:
            cls.port = fixture_port(cls.fixture_state_dir())
            cls.sandbox.prepare(cls.addresses(), cls.settings, cls.extra_registry)
            if cls.start_program:
                cls.program = Program(cls.sandbox)
                cls.wait_for_running_instance()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def addresses(cls) -> dict[str, str]:
        return address_values(cls.port, cls.list_path)

    @classmethod
    def wait_for_running_instance(cls, after: int = 0, program: Program | None = None):
        """Waits for the start line and a runtime document of this start; sets pid and hwnd."""
        program = program or cls.program
        sandbox = cls.sandbox
        index, _ = wait_for_event(sandbox, r"START executable=", after, START_TIMEOUT,
                                  program=program)

        def ready():
            if not program.running():
                raise AssertionError(f"the program ended with {program.process.returncode} "
                                     f"while starting\n{log_tail(sandbox)}")
            doc = runtime_document(sandbox)
            if isinstance(doc, dict) and doc.get("hwnd") and doc.get("pid"):
                return doc
            return None

        doc = wait_until(ready, START_TIMEOUT, "the runtime document with pid and hwnd",
                         detail=lambda: log_tail(sandbox))
        cls.pid = int(doc["pid"])
        cls.hwnd = int(doc["hwnd"])
        return index, doc

    @classmethod
    def tearDownClass(cls):
        sandbox = getattr(cls, "sandbox", None)
        if sandbox is None:
            return
        try:
            sandbox.kill()
            for program in [cls.program] + list(getattr(cls, "extra_programs", [])):
                if program is not None:
                    try:
                        program.process.wait(30)
                    except subprocess.TimeoutExpired:
                        os.killpg(program.process.pid, signal.SIGKILL)
                        program.process.wait(10)
            sandbox.keep_artifacts()
        finally:
            sandbox.remove()

    # Helpers for the tests.

    def main_window(self) -> int:
        """The main window: a top-level window of the program titled APP_NAME that is not the
        hidden tray window. Polled because it may appear a moment after the runtime document."""
        tray_class = f"{TRAY_CLASS_PREFIX}{self.pid}"

        def find():
            code, windows = self.sandbox.driver("list-windows", str(self.pid))
            candidates = [w for w in windows or []
                          if w["title"] == APP_NAME and w["class"] != tray_class]
            if len(candidates) > 1:
                # Temporary owners of message boxes share the title; the main window has buttons.
                candidates = [w for w in candidates if self.button(w["hwnd"], "Jetzt prüfen")]
            return candidates[0]["hwnd"] if len(candidates) == 1 else None

        return wait_until(find, ACTION_TIMEOUT, f"the main window titled {APP_NAME!r}",
                          interval=0.2)

    def children(self, hwnd: int) -> list[dict]:
        code, children = self.sandbox.driver("list-children", str(hwnd))
        return children or []

    def button(self, hwnd: int, label: str) -> dict | None:
        for child in self.children(hwnd):
            if child["class"].lower() == "button" and child["text"].replace("&", "") == label:
                return child
        return None

    def notice_text(self, hwnd: int) -> str:
        edits = [c for c in self.children(hwnd) if "edit" in c["class"].lower()]
        self.assertEqual(len(edits), 1, f"one text area expected among {self.children(hwnd)}")
        code, text = self.sandbox.driver("get-text", str(edits[0]["hwnd"]))
        self.assertEqual(code, 0)
        return text

    def label_texts(self, hwnd: int) -> list[str]:
        return [c["text"] for c in self.children(hwnd) if c["class"].lower() == "static"]

    def wait_for_label(self, hwnd: int, prefix: str, timeout: float = ACTION_TIMEOUT) -> str:
        def find():
            return next((t for t in self.label_texts(hwnd) if t.startswith(prefix)), None)

        return wait_until(find, timeout, f"a label starting with {prefix!r}", interval=0.2,
                          detail=lambda: f"labels: {self.label_texts(hwnd)}")

    def window_info(self, hwnd: int) -> dict:
        code, info = self.sandbox.driver("window-info", str(hwnd))
        # The driver answers {"exists": false} for a window that is gone; no answer is a failure,
        # not an absent window.
        self.assertEqual(code, 0, f"window-info {hwnd} failed")
        self.assertIsInstance(info, dict, f"window-info {hwnd} gave no answer")
        return info

    def is_shown(self, hwnd: int) -> bool:
        info = self.window_info(hwnd)
        return bool(info.get("exists") and info.get("visible") and not info.get("iconic"))

    def post(self, hwnd: int, message: int, wparam: int = 0, lparam: int = 0) -> None:
        code, answer = self.sandbox.driver("post", str(hwnd), hex(message), hex(wparam),
                                           hex(lparam))
        self.assertEqual(code, 0, f"PostMessageW to {hwnd} failed: {answer}")

    def click(self, hwnd: int, label: str) -> None:
        code, answer = self.sandbox.driver("click-button", str(hwnd), label)
        self.assertEqual(code, 0, f"no button {label!r} in window {hwnd}: {self.children(hwnd)}")

    def events(self) -> list[str]:
        return log_events(self.sandbox)

    def wait_event(self, pattern: str, after: int = 0, timeout: float = CHECK_TIMEOUT,
                   unless: str | None = None):
        return wait_for_event(self.sandbox, pattern, after, timeout, unless)

    def wait_check(self, pattern: str, after: int = 0):
        """A log entry of a check pass that is expected to succeed: a failed pass ends the wait."""
        return self.wait_event(pattern, after, CHECK_TIMEOUT, unless=r"CHECK_FAILED ")

    def click_icon_in_taskbar(self) -> None:
        """A left click on the icon in the virtual desktop's taskbar, which the shell turns into
        the icon's callback message. The shell lays the icons out from the right end of the
        taskbar in slots of the small icon size plus a border; ours is the only one."""
        code, windows = self.sandbox.driver("list-windows")
        taskbars = [w for w in windows or [] if w["class"] == "Shell_TrayWnd"]
        self.assertEqual(len(taskbars), 1, windows)
        taskbar = taskbars[0]["hwnd"]
        left, top, right, bottom = self.window_info(taskbar)["rect"]
        x, y = right - left - 10, (bottom - top) // 2
        point = (y << 16) | x
        self.post(taskbar, WM_LBUTTONDOWN, MK_LBUTTON, point)
        self.post(taskbar, WM_LBUTTONUP, 0, point)

    def show_by_tray_click(self, through_taskbar: bool = False) -> int:
        """A left click on the tray icon: by default posted to the tray window as the shell
        reports it, or through the shell itself."""
        mark = len(self.events())
        if through_taskbar:
            self.click_icon_in_taskbar()
        else:
            self.post(self.hwnd, WM_TRAYICON, 0, WM_LBUTTONUP)
        self.wait_event(r"SHOW_WINDOW start", mark, ACTION_TIMEOUT)
        self.wait_event(r"SHOW_WINDOW done", mark, ACTION_TIMEOUT)
        window = self.main_window()
        wait_until(lambda: self.is_shown(window), ACTION_TIMEOUT, "the main window to be shown",
                   interval=0.2)
        return window

    def tray_icon_pictures(self, count: int = 8, interval: float = 0.25) -> list[bytes]:
        """The pixels of the icon's slot at the right end of the virtual desktop's taskbar, read
        from the X screen `count` times (the desktop window sits at the screen's origin: there is
        no window manager to move it). Blinking alternates two pictures every 700 ms."""
        code, windows = self.sandbox.driver("list-windows")
        taskbar = next(w["hwnd"] for w in windows or [] if w["class"] == "Shell_TrayWnd")
        left, top, right, bottom = self.window_info(taskbar)["rect"]
        size = min(bottom - top, 24)
        crop = f"{size}x{size}+{right - size}+{top + (bottom - top - size) // 2}"
        pictures = []
        for _ in range(count):
            result = subprocess.run(["import", "-window", "root", "-crop", crop, "-depth", "8",
                                     "rgb:-"], stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=30)
            self.assertEqual(result.returncode, 0, result.stderr)
            picture = result.stdout
            self.assertEqual(len(picture), size * size * 3)
            colours = {picture[i:i + 3] for i in range(0, len(picture), 3)}
            self.assertGreater(len(colours), 3, f"no icon in the taskbar slot {crop}")
            pictures.append(picture)
            time.sleep(interval)
        return pictures

    def find_box(self, title: str) -> int:
        def find():
            code, hwnd = self.sandbox.driver("find-messagebox", title)
            return hwnd if code == 0 and hwnd else None

        return wait_until(find, ACTION_TIMEOUT, f"a box titled {title!r}", interval=0.2)

    def screenshot(self, name: str) -> None:
        """The whole X screen, kept for a person to look at (not compared)."""
        if shutil.which("import") is None:
            return
        target = Path(ARGS.work) / "artifacts" / f"{name}.png"
        target.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-window", "root", str(target)], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


class ResourcesTest(ProgramTestCase):
    """The executable's version information, icon and manifest, as Windows reads them."""

    start_program = False

    def test_version_icon_and_manifest(self):
        code, info = self.sandbox.driver("resources", wine_path(self.sandbox.exe))
        self.assertEqual(code, 0, info)
        version = info["version"]
        self.assertEqual(version["FixedFileVersion"], "2026,5,25,5")
        self.assertEqual(version["FixedProductVersion"], "2026,5,25,5")
        self.assertEqual(version["Translation"], "0x0407,1200")
        for name, expected in {"ProductName": APP_NAME, "FileVersion": APP_VERSION,
                               "ProductVersion": APP_VERSION, "CompanyName": "QUARN",
                               "OriginalFilename": "QUARNDavodeTrayLite.exe"}.items():
            self.assertEqual(version.get(name), expected, name)
        self.assertTrue(version.get("FileDescription"))
        self.assertTrue(version.get("InternalName"))
        self.assertTrue(info["icon_group_1"], "icon group 1 (the executable's icon)")
        manifest = info["manifest_1"]
        self.assertIn('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"', manifest)
        self.assertRegex(manifest, r"<dpiAwareness[^>]*>PerMonitorV2</dpiAwareness>")
        self.assertRegex(manifest, r"<dpiAware[^>]*>true/pm</dpiAware>")
        self.assertIn('level="asInvoker"', manifest)
        self.assertIn("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", manifest)  # Windows 10 and 11


class StartupAndWindowTest(ProgramTestCase):
    """Start-up check, the hidden main window, the tray click, closing, and the buttons."""

    def test_1_startup_checks_once_and_stays_hidden(self):
        events = self.events()
        start = next((i for i, e in enumerate(events) if e.startswith("START executable=")), None)
        self.assertIsNotNone(start, log_tail(self.sandbox))
        executable = events[start][len("START executable="):]
        self.assertTrue(executable.lower().endswith("\\program\\quarndavodetraylite.exe"),
                        executable)

        # The start-up check one second after the start, in this order.
        index = start
        for pattern in (r"CHECK_REQUEST reason=startup paused=False$",
                        r"CHECK_START reason=startup$",
                        r"ARCHIVE_WRITE ",
                        r"CHECK_DONE reason=startup count=\d+ changed=True fingerprint=\S+$",
                        r"CHANGE_DETECTED checked_at=\S+ \S+ count=\d+$"):
            index, _ = self.wait_check(pattern, index + 1)
        self.assertFalse(any(e.startswith("SECOND_INSTANCE_EXIT") for e in self.events()))

        done = next(e for e in self.events() if e.startswith("CHECK_DONE reason=startup"))
        count = int(re.search(r"count=(\d+)", done).group(1))
        fingerprint = re.search(r"fingerprint=(\S+)", done).group(1)
        self.assertGreater(count, 0)

        state = wait_until(lambda: (s := state_document(self.sandbox)) and
                           s.get("fingerprint") == fingerprint and s, ACTION_TIMEOUT,
                           "the state file with the check's fingerprint")
        self.assertEqual(len(state["items"]), count)
        self.assertNotIn("acknowledged_fingerprint", state)
        archive = archive_lines(self.sandbox)
        self.assertEqual(len(archive), 1, archive)

        # The configured local addresses survive the start; the settings are written back whole.
        values = self.sandbox.reg_values()
        for name, address in address_values(self.port).items():
            self.assertEqual(values.get(name), ("REG_SZ", address), name)
        for name, data in {"IntervalMinutes": hex(INTERVAL_MINUTES), "Paused": "0x0",
                           "SoundEnabled": "0x1", "ReadFullMessageEnabled": "0x0"}.items():
            self.assertEqual(values.get(name), ("REG_DWORD", data), name)

        doc = runtime_document(self.sandbox)
        self.assertEqual(int(doc["pid"]), self.pid)
        self.assertTrue(doc.get("started_at"))
        tray = self.window_info(self.hwnd)
        self.assertTrue(tray["exists"], "the tray window of the runtime document")
        self.assertEqual(tray["pid"], self.pid)
        self.assertEqual(tray["class"], f"{TRAY_CLASS_PREFIX}{self.pid}")
        self.assertFalse(tray["visible"])

        window = self.main_window()
        self.assertFalse(self.is_shown(window), "the main window must stay hidden at start")
        self.assertTrue(self.program.running())

        # The first list counts as a change: the icon blinks until the window is opened.
        pictures = self.tray_icon_pictures()
        self.assertGreater(len(set(pictures)), 1, "the tray icon does not blink")

    def test_2_tray_left_click_shows_window_and_acknowledges(self):
        self.wait_check(r"CHANGE_DETECTED ")
        window = self.show_by_tray_click()

        state = wait_until(lambda: (s := state_document(self.sandbox)) and
                           "acknowledged_fingerprint" in s and s, ACTION_TIMEOUT,
                           "acknowledged_fingerprint in the state file")
        self.assertEqual(state["acknowledged_fingerprint"], state["fingerprint"])

        text = self.notice_text(window)
        self.assertTrue(text.startswith("QUARN Fähre - aktuelle sichtbare Meldungen"), text[:200])
        lines = text.replace("\r\n", "\n").split("\n")
        self.assertTrue(lines[1].startswith("Abgerufen: ") and len(lines[1]) > len("Abgerufen: "),
                        lines[:4])
        self.assertEqual(lines[2], f"Quelle: http://127.0.0.1:{self.port}{LIST_PATH}")
        self.assertEqual(lines[4], f"1. {state['items'][0]['title']}")
        self.assertIn("Tray-Symbol: ", "\n".join(self.label_texts(window)))

        # Themed controls: the manifest's common controls v6 register their classes under a
        # versioned name ("6.0.2600.2982!Button").
        buttons = [c for c in self.children(window) if c["class"].lower() == "button"]
        self.assertEqual(len(buttons), 8, buttons)
        for button in buttons:
            self.assertRegex(button["registered_class"], r"^6\.0\.[0-9.]+!Button$", button)
        self.screenshot("main-window")

        # Acknowledged: the icon stays still.
        self.assertEqual(len(set(self.tray_icon_pictures())), 1, "the tray icon still blinks")

    def test_3_close_button_hides(self):
        window = self.main_window()
        if not self.is_shown(window):
            window = self.show_by_tray_click()
        mark = len(self.events())
        self.post(window, WM_CLOSE)
        self.wait_event(r"HIDE_WINDOW$", mark, ACTION_TIMEOUT)
        wait_until(lambda: not self.is_shown(window), ACTION_TIMEOUT, "the window to hide",
                   interval=0.2)
        self.assertTrue(self.window_info(window)["exists"], "closing only hides")
        self.assertTrue(self.program.running())
        self.assertFalse(any(e.startswith("SHUTDOWN") for e in self.events()[mark:]))

    def test_4_check_now_and_pause_buttons(self):
        # This time the click goes through the shell: the icon is registered there with the tray
        # window and the callback message.
        window = self.show_by_tray_click(through_taskbar=True)
        self.wait_check(r"CHECK_DONE reason=startup ")
        archived = len(archive_lines(self.sandbox))

        mark = len(self.events())
        self.click(window, "Jetzt prüfen")
        self.wait_event(r"CHECK_REQUEST reason=manual paused=False$", mark, ACTION_TIMEOUT)
        self.wait_check(r"CHECK_DONE reason=manual count=\d+ changed=False ", mark)
        wait_until(lambda: len(archive_lines(self.sandbox)) == archived + 1, ACTION_TIMEOUT,
                   "a second archive line")
        self.wait_for_label(window, "Keine Aenderung. Letzte Pruefung: ")

        mark = len(self.events())
        self.click(window, "Pausieren")
        self.wait_event(r"PAUSE_TOGGLE paused=True$", mark, ACTION_TIMEOUT)
        wait_until(lambda: self.sandbox.reg_query("Paused") == ("REG_DWORD", "0x1"), ACTION_TIMEOUT,
                   "Paused = 1 in the registry", interval=0.3)
        self.wait_for_label(window, f"Intervall: {INTERVAL_MINUTES} Minuten +/- 1/8 (pausiert)")
        self.wait_for_label(window, "Pausiert.")

        # While paused, a manual check is refused.
        mark = len(self.events())
        self.click(window, "Jetzt prüfen")
        self.wait_event(r"CHECK_REQUEST reason=manual paused=True$", mark, ACTION_TIMEOUT)
        self.wait_for_label(window, "Pausiert. Keine Pruefung ausgefuehrt.")
        self.assertFalse(any(e.startswith("CHECK_START") for e in self.events()[mark:]))


class IntervalPromptTest(ProgramTestCase):
    """The interval prompt and its warning box, answered from outside like a user would."""

    PROMPT_TITLE = "Intervall einstellen"
    WARNING_TITLE = "Intervall zu kurz"

    def box_gone(self, hwnd: int) -> None:
        wait_until(lambda: not self.is_shown(hwnd), ACTION_TIMEOUT, "the box to close",
                   interval=0.2)

    def open_prompt(self, window: int) -> tuple[int, int]:
        """Clicks "Intervall"; returns the prompt and its edit field."""
        self.click(window, "Intervall")
        prompt = self.find_box(self.PROMPT_TITLE)
        children = self.children(prompt)
        self.assertIn("Pruefintervall in Minuten (mindestens 10):",
                      [c["text"] for c in children if c["class"].lower() == "static"])
        edits = [c for c in children if c["class"].lower() == "edit"]
        self.assertEqual(len(edits), 1, children)
        return prompt, edits[0]["hwnd"]

    def enter(self, window: int, text: str) -> None:
        prompt, edit = self.open_prompt(window)
        code, _ = self.sandbox.driver("set-text", str(edit), text)
        self.assertEqual(code, 0)
        code, _ = self.sandbox.driver("press-messagebox-button", str(prompt), str(IDOK))
        self.assertEqual(code, 0)
        self.box_gone(prompt)

    def test_too_short_refused_then_ten_accepted_and_cancel_changes_nothing(self):
        self.wait_check(r"CHECK_DONE reason=startup ")
        window = self.show_by_tray_click()

        # Pre-filled with the current interval.
        prompt, edit = self.open_prompt(window)
        code, text = self.sandbox.driver("get-text", str(edit))
        self.assertEqual(text, str(INTERVAL_MINUTES))
        self.sandbox.driver("press-messagebox-button", str(prompt), str(IDCANCEL))
        self.box_gone(prompt)

        mark = len(self.events())
        self.enter(window, "5")
        warning = self.find_box(self.WARNING_TITLE)
        self.assertIn("Das Intervall muss mindestens 10 Minuten betragen, sonst koennte die "
                      "QUARN-Seite ueberlastet werden.",
                      [c["text"] for c in self.children(warning)])
        self.sandbox.driver("press-messagebox-button", str(warning), str(IDOK))
        self.box_gone(warning)
        self.assertEqual(self.sandbox.reg_query("IntervalMinutes"),
                         ("REG_DWORD", hex(INTERVAL_MINUTES)))
        self.wait_for_label(window, f"Intervall: {INTERVAL_MINUTES} Minuten +/- 1/8 (aktiv)")
        self.assertFalse([e for e in self.events()[mark:] if e.startswith("INTERVAL_SET")])

        self.enter(window, "10")
        self.wait_event(r"INTERVAL_SET minutes=10$", mark, ACTION_TIMEOUT)
        self.wait_for_label(window, "Intervall: 10 Minuten +/- 1/8 (aktiv)")
        self.wait_for_label(window, "Intervall auf 10 Minuten gesetzt.")
        self.assertEqual(self.sandbox.reg_query("IntervalMinutes"), ("REG_DWORD", "0xa"))

        mark = len(self.events())
        prompt, edit = self.open_prompt(window)
        self.sandbox.driver("set-text", str(edit), "20")
        self.sandbox.driver("press-messagebox-button", str(prompt), str(IDCANCEL))
        self.box_gone(prompt)
        self.assertEqual(self.sandbox.reg_query("IntervalMinutes"), ("REG_DWORD", "0xa"))
        self.assertEqual([e for e in self.events()[mark:] if not e.startswith("UPDATE_")], [],
                         "Cancel logs nothing")
        self.assertTrue(self.program.running())


class SecondInstanceTest(ProgramTestCase):
    """A second start while the first runs ends at once and leaves the first alone."""

    def test_second_start_exits_silently(self):
        self.wait_check(r"CHECK_DONE reason=startup ")
        doc = runtime_document(self.sandbox)
        window = self.main_window()
        mark = len(self.events())

        second = Program(self.sandbox)
        self.extra_programs.append(second)
        code = second.wait_exit(SECOND_INSTANCE_TIMEOUT)
        self.assertEqual(code, 0)

        self.wait_event(r"START executable=", mark, ACTION_TIMEOUT)
        index, match = self.wait_event(
            r"SECOND_INSTANCE_EXIT running_pid=(\S*) started_at=(.*)$", mark, ACTION_TIMEOUT)
        self.assertEqual(match.group(1), str(self.pid))
        self.assertEqual(match.group(2), doc["started_at"])

        # The first copy goes on, untouched: same runtime document, window still hidden.
        self.assertTrue(self.program.running())
        self.assertEqual(int(runtime_document(self.sandbox)["pid"]), self.pid)
        self.assertTrue(self.window_info(self.hwnd)["exists"])
        self.assertFalse(self.is_shown(window))
        new_events = self.events()[mark:]
        self.assertFalse([e for e in new_events if e.startswith(("SHOW_WINDOW", "SHUTDOWN",
                                                                 "CHECK_REQUEST"))], new_events)


class ExitAndRestartTest(ProgramTestCase):
    """The exit request to the tray window ends the program cleanly; the next start runs."""

    def shut_down(self, program: Program) -> None:
        pid = self.pid
        mark = len(self.events())
        self.post(self.hwnd, WM_APP_EXIT)
        self.wait_event(rf"SHUTDOWN pid={pid}$", mark, ACTION_TIMEOUT)
        self.assertEqual(program.wait_exit(EXIT_TIMEOUT), 0)
        self.assertFalse((self.sandbox.data_dir / RUNTIME_FILE).exists(),
                         "the runtime document is removed at shutdown")
        self.assertFalse(self.window_info(self.hwnd)["exists"], "the tray window is destroyed")

    def test_exit_request_then_restart(self):
        self.wait_check(r"CHECK_DONE reason=startup ")
        self.shut_down(self.program)

        mark = len(self.events())
        restarted = Program(self.sandbox)
        self.extra_programs.append(restarted)
        first_pid = self.pid
        self.wait_for_running_instance(mark, restarted)
        self.assertNotEqual(self.pid, first_pid)
        # The mutex was free: a normal start with its own start-up check.
        self.wait_check(r"CHECK_DONE reason=startup count=\d+ changed=False ", mark)
        self.assertFalse([e for e in self.events()[mark:] if e.startswith("SECOND_INSTANCE_EXIT")])
        self.assertTrue(restarted.running())

        self.shut_down(restarted)


class FetchFailureTest(ProgramTestCase):
    """A list page that answers 500: the check fails, the program goes on."""

    list_path = "/__status/500"

    def test_failed_startup_check_keeps_running(self):
        index, match = self.wait_event(r"CHECK_FAILED reason=startup error=(.+)$")
        self.assertTrue(match.group(1).startswith("HTTP-Status 500"), match.group(1))
        self.assertFalse((self.sandbox.data_dir / ARCHIVE_FILE).exists(), "nothing archived")
        state = state_document(self.sandbox) or {}
        self.assertNotIn("fingerprint", state)

        window = self.main_window()
        self.wait_for_label(window, "Fehler: ")
        # Still alive a heartbeat later (the heartbeat rewrites the runtime document every 2 s).
        before = (runtime_document(self.sandbox) or {}).get("tray_icon_checked_at")
        wait_until(lambda: (runtime_document(self.sandbox) or {}).get("tray_icon_checked_at")
                   not in (None, before), ACTION_TIMEOUT, "the next heartbeat")
        self.assertTrue(self.program.running())
        self.assertFalse(self.is_shown(window))
        self.assertFalse([e for e in self.events() if e.startswith(("CHANGE_DETECTED",
                                                                    "CHECK_DONE"))])


class OwnSite:
    """A private copy of the fixture site served by a fixture server of the class's own, for
    classes that change pages while the program runs. `site_files` adds or replaces files of the
    copy before the server starts (path below the site root: text or bytes)."""

    site_files: dict[str, str | bytes] = {}

    @classmethod
    def setUpClass(cls):
        cls.site = Path(ARGS.work) / f"site-{os.getpid()}"
        cls.server_state = Path(ARGS.work) / f"site-server-{os.getpid()}"
        shutil.rmtree(cls.site, ignore_errors=True)
        shutil.copytree(Path(ARGS.fixtures) / "site", cls.site)
        for name, content in cls.site_files.items():
            target = cls.site / name
            target.parent.mkdir(parents=True, exist_ok=True)
            if isinstance(content, bytes):
                target.write_bytes(content)
            else:
                target.write_text(content, encoding="utf-8")
        cls.server_state.mkdir(parents=True, exist_ok=True)
        cls.server_command("--daemon", "--root", str(cls.site))
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.server_command("--stop")
            artifacts = Path(ARGS.work) / "artifacts" / cls.__name__ / "site-server"
            shutil.copytree(cls.server_state, artifacts, dirs_exist_ok=True)
            shutil.rmtree(cls.site, ignore_errors=True)
            shutil.rmtree(cls.server_state, ignore_errors=True)

    @classmethod
    def server_command(cls, *args: str) -> None:
        with open(cls.server_state / "command.out", "ab") as out:
            subprocess.run([sys.executable, str(Path(ARGS.fixtures) / "fixture_server.py"),
                            "--state-dir", str(cls.server_state), *args], check=True,
                           stdin=subprocess.DEVNULL, stdout=out, stderr=out, timeout=60)

    def requested_paths(self) -> list[str]:
        try:
            text = (self.server_state / "requests.jsonl").read_text(encoding="utf-8")
        except FileNotFoundError:
            return []
        return [json.loads(line)["path"] for line in text.splitlines() if line.strip()]

    @classmethod
    def fixture_state_dir(cls) -> Path:
        return cls.server_state


class ChangeOnManualCheckTest(OwnSite, ProgramTestCase):
    """A notice changes on the site; "Jetzt prüfen" finds it and raises the alert.

    This class serves its own copy of the fixture site, since it edits a page."""

    CHANGED_TITLE = "Winterfahrplan 2024/2025: Alle Abfahrten im Überblick (aktualisiert)"

    def test_changed_notice_found_by_manual_check(self):
        self.wait_check(r"CHANGE_DETECTED ")
        # The start-up statistics request went to the configured (local) address as well.
        wait_until(lambda: "/site/QUARNDavode.txt" in self.requested_paths(), ACTION_TIMEOUT,
                   "the statistics request at the fixture server")
        window = self.show_by_tray_click()  # acknowledges the first list
        wait_until(lambda: "acknowledged_fingerprint" in (state_document(self.sandbox) or {}),
                   ACTION_TIMEOUT, "the acknowledgement")

        page = self.site / "news-service" / "aktuelle-meldungen.html"
        html = page.read_text(encoding="utf-8")
        old_title = "Winterfahrplan 2024/2025: Alle Abfahrten im Überblick"
        self.assertEqual(html.count(old_title), 1)
        page.write_text(html.replace(old_title, self.CHANGED_TITLE), encoding="utf-8")

        mark = len(self.events())
        self.click(window, "Jetzt prüfen")
        self.wait_event(r"CHECK_REQUEST reason=manual paused=False$", mark, ACTION_TIMEOUT)
        self.wait_check(r"CHECK_DONE reason=manual count=\d+ changed=True ", mark)
        self.wait_check(r"CHANGE_DETECTED ", mark)
        self.wait_for_label(window, "Aenderung gefunden. Letzte Pruefung: ")
        wait_until(lambda: self.CHANGED_TITLE in self.notice_text(window), ACTION_TIMEOUT,
                   "the changed title in the notice text")

        state = state_document(self.sandbox)
        self.assertNotEqual(state["fingerprint"], state["acknowledged_fingerprint"],
                            "the new list is not acknowledged yet")
        # The alert: the icon blinks again, and the changed notice went to the speech engine
        # (which Wine answers with E_NOTIMPL: it has no voice).
        self.assertGreater(len(set(self.tray_icon_pictures())), 1, "the tray icon does not blink")
        self.wait_event(r"SPEECH_FAILED error=\[Errno -2147467263\] ISpVoice\.Speak$", mark,
                        ACTION_TIMEOUT)
        self.assertEqual(len(archive_lines(self.sandbox)), 2)
        self.assertTrue(self.program.running())
        unexpected = [p for p in self.requested_paths()
                      if not p.startswith(("/news-service/", "/site/"))]
        self.assertEqual(unexpected, [], "requests outside the configured addresses")


class TricklingListPageTest(OwnSite, ProgramTestCase):
    """A list page that sends its body one byte every two seconds: each wait stays within the 30 s
    limit, but the whole answer may not take longer than the fetch's deadline, so the pass fails
    then and the program goes on; "Jetzt prüfen" after the page serves normally again finds the
    changed list. The deadline is the real one's test seam (120 s for users; 20 s here, set through
    the environment that the program reads under Wine only).

    This class serves its own copy of the fixture site, since it slows and edits a page."""

    DEADLINE = 20
    program_environment = {"QUARN_TEST_FETCH_DEADLINE_SECONDS": str(DEADLINE)}
    CHANGED_TITLE = "Winterfahrplan 2024/2025: Alle Abfahrten im Überblick (nach der Stockung)"

    def test_trickling_list_fails_the_pass_and_the_next_check_finds_the_change(self):
        self.wait_check(r"CHANGE_DETECTED ")
        window = self.show_by_tray_click()
        page = self.site / "news-service" / "aktuelle-meldungen.html"
        trickle = page.with_name(page.name + ".trickle")
        trickle.write_text("2", encoding="ascii")

        mark = len(self.events())
        started = time.monotonic()
        self.click(window, "Jetzt prüfen")
        self.wait_event(r"CHECK_REQUEST reason=manual paused=False$", mark, ACTION_TIMEOUT)
        self.wait_for_label(window, "Pruefe QUARN-Meldungen...")
        _, match = self.wait_event(r"CHECK_FAILED reason=manual error=(.+)$", mark,
                                   self.DEADLINE + CHECK_TIMEOUT)
        took = time.monotonic() - started
        list_url = self.addresses()["ListUrl"]
        expected = f"Zeitlimit von {self.DEADLINE} s fuer die ganze Antwort ueberschritten bei {list_url}"
        self.assertEqual(match.group(1), expected)
        self.assertGreater(took, self.DEADLINE - 5, "failed before the deadline")
        self.wait_for_label(window, "Fehler: " + expected)
        self.assertTrue(self.program.running())

        trickle.unlink()
        html = page.read_text(encoding="utf-8")
        old_title = "Winterfahrplan 2024/2025: Alle Abfahrten im Überblick"
        self.assertEqual(html.count(old_title), 1)
        page.write_text(html.replace(old_title, self.CHANGED_TITLE), encoding="utf-8")
        mark = len(self.events())
        self.click(window, "Jetzt prüfen")
        self.wait_check(r"CHECK_DONE reason=manual count=\d+ changed=True ", mark)
        wait_until(lambda: self.CHANGED_TITLE in self.notice_text(window), ACTION_TIMEOUT,
                   "the changed title in the notice text")
        self.assertEqual(len(archive_lines(self.sandbox)), 2, "the failed pass archived nothing")


class TrayNoticesTest(OwnSite, ProgramTestCase):
    """The tray's notices: a Windows notification for a changed list, and the watch going blind
    while the list page answers 500, with the icon's tooltip read from the shell.

    This class serves its own copy of the fixture site, since it makes its list page fail."""

    settings = {"FailureNoticeAfter": 3}

    def shell_tooltips(self) -> list[dict]:
        """The shell's tooltip windows: {hwnd, balloon, visible, texts}."""
        code, windows = self.sandbox.driver("list-windows")
        shell = [w["pid"] for w in windows or [] if w["class"] == "Shell_TrayWnd"]
        self.assertEqual(len(shell), 1, windows)
        code, tips = self.sandbox.driver("tooltips", str(shell[0]))
        self.assertEqual(code, 0, "the shell's tooltips could not be read")
        self.assertIsInstance(tips, list)
        return tips

    def tray_tips(self) -> list[str]:
        """The texts of the shell's tooltips for its tray icons."""
        return [text for tip in self.shell_tooltips() if not tip["balloon"] for text in tip["texts"]]

    def shown_notifications(self) -> list[str]:
        """The texts of the notifications the shell shows now."""
        return [text for tip in self.shell_tooltips() if tip["balloon"] and tip["visible"]
                for text in tip["texts"]]

    def events_starting(self, prefix: str) -> list[str]:
        return [e for e in self.events() if e.startswith(prefix)]

    def check_by_hand(self, window: int) -> int:
        mark = len(self.events())
        self.click(window, "Jetzt prüfen")
        self.wait_event(r"CHECK_REQUEST reason=manual paused=False$", mark, ACTION_TIMEOUT)
        return mark

    def test_notification_then_blind_watch_and_recovery(self):
        self.wait_check(r"CHANGE_DETECTED ")
        window = self.show_by_tray_click()
        self.assertIn(APP_NAME, self.tray_tips())

        page = self.site / "news-service" / "aktuelle-meldungen.html"
        html = page.read_text(encoding="utf-8")
        old_title = "Winterfahrplan 2024/2025: Alle Abfahrten im Überblick"
        page.write_text(html.replace(old_title, old_title + " (neu)"), encoding="utf-8")
        mark = self.check_by_hand(window)
        self.wait_check(r"CHANGE_DETECTED ", mark)
        self.wait_event(r"NOTIFY_NEW_NOTICES count=1$", mark, ACTION_TIMEOUT)
        # The shell shows it (Wine: a balloon at the icon two seconds later).
        wait_until(lambda: f"{old_title} (neu)" in self.shown_notifications(), ACTION_TIMEOUT,
                   "the notification at the icon", detail=self.shell_tooltips)
        self.screenshot("tray-notification")

        failing = page.with_name(page.name + ".status")
        failing.write_text("500", encoding="ascii")
        first = len(self.events())
        for attempt in range(3):
            mark = self.check_by_hand(window)
            _, match = self.wait_event(r"CHECK_FAILED reason=manual error=(.+)$", mark)
            self.assertTrue(match.group(1).startswith("HTTP-Status 500"), match.group(1))
            if attempt < 2:
                self.assertFalse(self.events_starting("CHECK_FAILING"), "announced too early")
        _, match = self.wait_event(r"CHECK_FAILING since=(\S+ \S+) count=3$", first, ACTION_TIMEOUT)
        blind_tip = f"{APP_NAME} - Prüfung fehlgeschlagen seit {match.group(1)}"
        wait_until(lambda: blind_tip in self.tray_tips(), ACTION_TIMEOUT, "the failing tooltip",
                   detail=self.tray_tips)

        failing.unlink()
        mark = self.check_by_hand(window)
        self.wait_check(r"CHECK_DONE reason=manual ", mark)
        self.wait_event(r"CHECK_RECOVERED failures=3$", mark, ACTION_TIMEOUT)
        wait_until(lambda: APP_NAME in self.tray_tips(), ACTION_TIMEOUT, "the program's own tooltip",
                   detail=self.tray_tips)
        self.assertNotIn(blind_tip, self.tray_tips())
        self.assertEqual(len(self.events_starting("CHECK_FAILING")), 1)
        self.assertTrue(self.program.running())


class TrayMenuUser:
    """Chooses entries of the tray icon's popup menu as a user would: a right click on the icon,
    arrow keys and Enter into the open menu (an entry is chosen by its place), Escape to close it.
    Wine keeps a menu's entries inside the process that owns it, so they are not read from outside;
    what each entry reads is checked by the native menu tests."""

    # The menu's entries top to bottom, separators left out: arrow keys skip separators.
    ENTRIES = ["Anzeigen", "Jetzt prüfen", "Pausieren", "Intervall einstellen", "Autostart",
               "Sound bei neuen Meldungen", "Ganze Meldung vorlesen", "Letzte Meldungen vorlesen",
               "Vorlesen stoppen", "QUARN-Seite öffnen", "Hilfe", "Info", "Versionsliste",
               "Update prüfen", "Protokoll", "Meldungsarchiv", "Fehler melden", "Einstellungen…",
               "Beenden"]

    def menu_window(self) -> int | None:
        code, windows = self.sandbox.driver("list-windows", str(self.pid))
        menus = [w for w in windows or [] if w["class"] == MENU_CLASS and w["visible"]]
        return menus[0]["hwnd"] if menus else None

    def open_menu(self) -> int:
        """A right click on the icon as the shell reports it; returns the menu window."""
        self.assertIsNone(self.menu_window(), "a menu is open already")
        self.post(self.hwnd, WM_TRAYICON, 0, WM_RBUTTONUP)
        return wait_until(self.menu_window, ACTION_TIMEOUT, "the popup menu", interval=0.2)

    def menu_picture(self, menu: int) -> bytes:
        left, top, right, bottom = self.window_info(menu)["rect"]
        # Twenty rows of text: the menu is much taller than wide and not tiny.
        self.assertGreater(bottom - top, 200)
        self.assertGreater(bottom - top, right - left)
        crop = f"{right - left}x{bottom - top}+{left}+{top}"
        result = subprocess.run(["import", "-window", "root", "-crop", crop, "-depth", "8", "rgb:-"],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def key(self, menu: int, key: int) -> None:
        self.post(menu, WM_KEYDOWN, key, 1)

    def close_with(self, menu: int, key: int) -> None:
        self.key(menu, key)
        wait_until(lambda: self.menu_window() is None, ACTION_TIMEOUT, "the menu to close",
                   interval=0.2)

    def picture_of_menu(self) -> bytes:
        """Opens the menu, takes its picture and closes it with Escape."""
        menu = self.open_menu()
        picture = self.menu_picture(menu)
        self.close_with(menu, VK_ESCAPE)
        return picture

    def choose(self, entry: str) -> None:
        """Opens the menu, moves down to `entry`'s place with the arrow key and presses Enter."""
        menu = self.open_menu()
        for _ in range(self.ENTRIES.index(entry) + 1):
            self.key(menu, VK_DOWN)
        self.close_with(menu, VK_RETURN)


class TrayMenuTest(TrayMenuUser, ProgramTestCase):
    """The right click's popup menu: Escape, pause, autostart on and off, "Beenden". The menu's
    picture is compared (it changes with the pause label and the autostart check mark, and comes
    back when they do), and a screenshot of it is kept."""

    def startup_shortcut(self) -> Path:
        return (self.sandbox.roaming / "Microsoft" / "Windows" / "Start Menu" / "Programs"
                / "Startup" / STARTUP_SHORTCUT)

    def approval(self):
        return self.sandbox.reg_value_named(STARTUP_SHORTCUT, STARTUP_APPROVED_FOLDER_KEY)

    def switch_autostart(self, enable: bool) -> list[str]:
        mark = len(self.events())
        self.choose("Autostart")
        self.wait_event(rf"AUTOSTART_TOGGLE enable={enable}$", mark, ACTION_TIMEOUT)
        self.wait_event(r"AUTOSTART_ENABLED " if enable else r"AUTOSTART_DISABLED ", mark,
                        ACTION_TIMEOUT)
        self.wait_for_label(self.main_window(),
                            "Autostart aktiviert." if enable else "Autostart deaktiviert.")
        return self.events()[mark:]

    def test_1_menu_opens_at_a_right_click_and_escape_runs_nothing(self):
        self.wait_check(r"CHANGE_DETECTED ")  # the first list: reminders are queued from here on
        mark = len(self.events())
        menu = self.open_menu()
        picture = self.menu_picture(menu)
        self.assertGreater(len({picture[i:i + 3] for i in range(0, len(picture), 3)}), 3,
                           "the menu draws no text")
        self.screenshot("tray-menu")
        self.close_with(menu, VK_ESCAPE)
        # Any chosen entry would silence the queued reminders first, and say so.
        self.assertEqual([e for e in self.events()[mark:]
                          if e.startswith(("TRAY_", "SOUND_REMINDER_SUPPRESSED"))], [],
                         "a dismissed menu runs nothing")
        self.assertEqual(self.sandbox.reg_query("Paused"), ("REG_DWORD", "0x0"))
        self.assertTrue(self.program.running())
        type(self).first_picture = picture

    def test_2_pause_from_the_menu(self):
        mark = len(self.events())
        self.choose("Pausieren")
        self.wait_event(r"PAUSE_TOGGLE paused=True$", mark, ACTION_TIMEOUT)
        self.assertEqual(self.sandbox.reg_query("Paused"), ("REG_DWORD", "0x1"))
        self.wait_for_label(self.main_window(), "Pausiert.")
        self.assertNotEqual(self.picture_of_menu(), self.first_picture,
                            "the pause entry reads the same while paused")

        self.choose("Pausieren")  # the same place, now "Fortsetzen"
        self.wait_event(r"PAUSE_TOGGLE paused=False$", mark, ACTION_TIMEOUT)
        self.assertEqual(self.sandbox.reg_query("Paused"), ("REG_DWORD", "0x0"))
        self.assertEqual(self.picture_of_menu(), self.first_picture)

    def test_4_autostart_on_and_off_without_and_with_a_start_menu_shortcut(self):
        # No setup program ran in this prefix: the program makes the shortcut itself.
        events = self.switch_autostart(True)
        self.assertIn("AUTOSTART_STARTUP_SHORTCUT_SOURCE_MISSING", events)
        shortcut = self.startup_shortcut()
        self.assertTrue(shortcut.is_file(), f"no shortcut at {shortcut}")
        self.assertEqual(shortcut.read_bytes()[:4], b"L\0\0\0", "not a shell link")
        self.assertEqual(self.approval(), ("REG_BINARY", "02" + "00" * 11))
        self.assertEqual(self.sandbox.reg_query("AutostartEnabled"), ("REG_DWORD", "0x1"))
        self.assertNotEqual(self.picture_of_menu(), self.first_picture,
                            "no check mark at Autostart")

        self.switch_autostart(False)
        self.assertFalse(shortcut.exists())
        self.assertIsNone(self.approval())
        self.assertEqual(self.sandbox.reg_query("AutostartEnabled"), ("REG_DWORD", "0x0"))
        self.assertEqual(self.picture_of_menu(), self.first_picture)

        # With the setup program's Start-menu shortcut in place, that one is copied as it is.
        source = (self.sandbox.roaming / "Microsoft" / "Windows" / "Start Menu" / "Programs"
                  / "FenmorSoftware" / APP_NAME / f"{APP_NAME}.lnk")
        source.parent.mkdir(parents=True)
        installed = b"L\0\0\0" + bytes(range(256)) * 4
        source.write_bytes(installed)
        events = self.switch_autostart(True)
        self.assertNotIn("AUTOSTART_STARTUP_SHORTCUT_SOURCE_MISSING", events)
        self.assertEqual(shortcut.read_bytes(), installed)
        self.assertEqual(self.approval(), ("REG_BINARY", "02" + "00" * 11))

        self.switch_autostart(False)
        self.assertFalse(shortcut.exists())
        self.assertIsNone(self.approval())
        self.assertTrue(source.is_file(), "the setup program's shortcut stays")

    def test_5_exit_after_the_question(self):
        mark = len(self.events())
        self.choose("Beenden")
        box = self.find_box("Beenden")
        self.assertIn("QUARN Rudad Evuro beenden?", [c["text"] for c in self.children(box)])
        code, _ = self.sandbox.driver("press-messagebox-button", str(box), str(IDYES))
        self.assertEqual(code, 0)
        self.wait_event(rf"SHUTDOWN pid={self.pid}$", mark, ACTION_TIMEOUT)
        self.assertEqual(self.program.wait_exit(EXIT_TIMEOUT), 0)
        self.assertFalse((self.sandbox.data_dir / RUNTIME_FILE).exists())


class InfoWindowUser:
    """Finds the program's information windows by title and reads and closes them."""

    def info_window(self, title: str) -> int:
        def find():
            code, windows = self.sandbox.driver("list-windows", str(self.pid))
            found = [w for w in windows or []
                     if w["class"] == INFO_WINDOW_CLASS and w["title"] == title and w["visible"]]
            return found[-1]["hwnd"] if found else None

        return wait_until(find, ACTION_TIMEOUT, f"a window titled {title!r}", interval=0.2)

    def texts(self, hwnd: int, *kinds: str) -> list[str]:
        """The texts of the child windows of these classes, in order, with LF line ends."""
        return [c["text"].replace("\r\n", "\n") for c in self.children(hwnd)
                if c["class"].lower() in kinds]

    def text_area(self, hwnd: int) -> str:
        edits = [c for c in self.children(hwnd) if c["class"].lower() == "edit"]
        self.assertEqual(len(edits), 1, self.children(hwnd))
        code, text = self.sandbox.driver("get-text", str(edits[0]["hwnd"]))
        self.assertEqual(code, 0)
        return text.replace("\r\n", "\n")

    def close(self, hwnd: int) -> None:
        self.click(hwnd, "Schliessen")
        wait_until(lambda: not self.window_info(hwnd)["exists"], ACTION_TIMEOUT,
                   "the window to close", interval=0.2)


class InformationWindowsTest(InfoWindowUser, TrayMenuUser, ProgramTestCase):
    """Help, info, the version list, the log viewer, the archive viewer and the error report,
    each opened from the tray menu; texts read from the windows, "Schliessen" clicked, a
    screenshot of each kept (at the screen's 96 DPI; InformationWindowsAt144DpiTest repeats the
    windows at 144)."""

    screenshot_suffix = ""
    # The screen's DPI, and the character height in pixels of the headings' fonts at it (13 and
    # 12 pt bold).
    dpi = 96
    heading_font_heights = {13: 17, 12: 16}

    def look(self, name: str, window: int | None = None,
             heading: tuple[str, int] | None = None) -> None:
        """Keeps a screenshot; with `window`, checks that it is drawn for the screen's DPI and lies
        within the work area, and with `heading` (its text and point size) that the heading's font
        is scaled: its row is as high as one line of that font, which is more than the character
        height and less than half as much again (a font left at 96 DPI fails at 144, whose
        character height is half as large again)."""
        self.screenshot(f"{name}{self.screenshot_suffix}")
        if window is None:
            return
        code, info = self.sandbox.driver("window-dpi", str(window))
        self.assertEqual(code, 0, info)
        self.assertEqual(info["dpi"], self.dpi, name)
        left, top, right, bottom = info["rect"]
        area = info["work_area"]
        self.assertTrue(area[0] <= left and area[1] <= top and right <= area[2]
                        and bottom <= area[3],
                        f"{name}: the window {info['rect']} leaves the work area {area}")
        if heading is None:
            return
        text, points = heading
        found = [c for c in self.children(window) if c["text"] == text]
        self.assertTrue(found, f"{name}: no heading {text!r}")
        code, row = self.sandbox.driver("window-dpi", str(found[0]["hwnd"]))
        self.assertEqual(code, 0, row)
        height = row["rect"][3] - row["rect"][1]
        character = self.heading_font_heights[points]
        self.assertTrue(character < height < character * 3 // 2,
                        f"{name}: the heading's row is {height} px high; one line of a font with "
                        f"characters of {character} px is more, and less than {character * 3 // 2}")

    def test_1_help(self):
        self.wait_check(r"CHECK_DONE reason=startup ")
        mark = len(self.events())
        self.choose("Hilfe")
        window = self.info_window("Hilfe")
        statics = self.texts(window, "static", "edit")
        self.assertEqual(statics[0], "Hilfe")
        self.assertIn("QUARN Rudad Evuro läuft im Infobereich der Taskleiste und prüft die "
                      "sichtbaren Meldungen auf der QUARN-Seite.", statics[1])
        self.assertTrue(statics[2].startswith("Das Intervall muss mindestens 10 Minuten betragen."))
        site = f"http://127.0.0.1:{self.port}/site/"
        self.assertEqual(statics[3:], ["Ausführliche Hilfe: ", site + "hilfe.html",
                                       "Versionsliste: ", site + "versionen.html",
                                       "QUARN-Meldungsseite: ",
                                       f"http://127.0.0.1:{self.port}{LIST_PATH}"])
        self.wait_for_label(self.main_window(), "Kurzhilfe angezeigt.")
        self.look("help-window", window, ("Hilfe", 13))
        self.close(window)
        # Help logs nothing of its own.
        self.assertEqual([e for e in self.events()[mark:] if e.startswith(("SHOW_", "OPEN_URL"))],
                         [])

    def test_2_info(self):
        self.choose("Info")
        window = self.info_window("Info")
        body = self.texts(window, "static", "edit")[1].split("\n")
        self.assertEqual(body[:3], [APP_NAME, f"Version: {APP_VERSION}", ""])
        digest = hashlib.sha256(self.sandbox.exe.read_bytes()).hexdigest().upper()
        self.assertIn(f"SHA256: {digest}", body)
        self.assertTrue(any(line.startswith("Tray-Status der laufenden Instanz: ") for line in body))
        self.assertEqual(body[-11], "Autostart-Diagnose:")
        self.assertEqual(body[-1], "- Installierter Autostart aktiv: nein")
        self.look("info-window", window, ("Info", 13))
        self.close(window)

    def test_3_version_list_from_the_site_and_from_a_failing_address(self):
        mark = len(self.events())
        self.choose("Versionsliste")
        window = self.info_window(f"{APP_NAME} - Versionsliste")
        expected = "\n".join(["Versionsliste", RULE, "Version 2026.05.25.5", RULE,
                               "- Meldungsarchiv mit sortierbarer HTML-Ansicht",
                               "- Erinnerungen & Vorlesen überarbeitet",
                               "Veröffentlicht am 25.05.2026."])
        wait_until(lambda: self.text_area(window) == expected, ACTION_TIMEOUT,
                   "the converted version page", detail=lambda: self.text_area(window))
        self.wait_for_label(self.main_window(), "Versionsliste angezeigt.")
        self.assertIn("Online öffnen", [b.replace("&", "") for b in self.texts(window, "button")])
        self.wait_event(r"SHOW_VERSIONS_WINDOW$", mark, ACTION_TIMEOUT)
        self.look("versions-window", window)
        self.close(window)

        failing = f"http://127.0.0.1:{self.port}/__status/500"
        self.sandbox.import_registry({REG_PATH.split("\\", 1)[1]: {"VersionUrl": failing}})
        self.choose("Versionsliste")
        window = self.info_window(f"{APP_NAME} - Versionsliste")
        wait_until(lambda: self.text_area(window).startswith(
            "Versionsliste konnte nicht geladen werden.\n\nFehler: "), ACTION_TIMEOUT,
            "the failure text", detail=lambda: self.text_area(window))
        self.assertTrue(self.text_area(window).endswith("\n\nOnline-Versionsseite:\n" + failing))
        self.wait_for_label(self.main_window(), "Versionsliste konnte nicht geladen werden.")
        self.wait_event(r"SHOW_VERSIONS_FAILED error=", mark, ACTION_TIMEOUT)
        self.close(window)

    def test_4_log_viewer_and_clearing(self):
        self.choose("Protokoll")
        window = self.info_window(f"{APP_NAME} - Protokoll")
        self.assertIn("START executable=", self.text_area(window))
        self.click(window, "Protokoll loeschen")
        box = self.find_box("Protokoll loeschen")
        self.assertIn("Soll das Protokoll wirklich geloescht werden?",
                      [c["text"] for c in self.children(box)])
        code, _ = self.sandbox.driver("press-messagebox-button", str(box), str(IDYES))
        self.assertEqual(code, 0)
        wait_until(lambda: re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d LOG_CLEARED\n?",
                                        self.text_area(window)),
                   ACTION_TIMEOUT, "the emptied log", detail=lambda: self.text_area(window))
        self.look("log-window", window)
        self.close(window)

    def test_5_archive_viewer_after_two_checks(self):
        mark = len(self.events())
        self.click(self.show_by_tray_click(), "Jetzt prüfen")
        self.wait_check(r"CHECK_DONE reason=manual ", mark)
        self.choose("Meldungsarchiv")
        window = self.info_window(f"{APP_NAME} - Meldungsarchiv")
        page = self.sandbox.data_dir / "quarn-faehre-tray-lite-meldungsarchiv.html"
        self.assertTrue(page.is_file())
        statics = self.texts(window, "static")
        self.assertEqual(statics[:2], ["Archivierte Meldungen", "Lokale HTML-Ansicht: "])
        self.assertTrue(statics[2].endswith("quarn-faehre-tray-lite-meldungsarchiv.html"), statics)
        listing = self.text_area(window)
        self.assertIn("Sturmtief", listing)
        label = self.wait_for_label(self.main_window(), "Meldungsarchiv angezeigt: ")
        self.assertRegex(label, r"^Meldungsarchiv angezeigt: \d+ Einträge$")
        self.assertGreater(int(label.split()[2]), 0)
        self.look("archive-window", window, ("Archivierte Meldungen", 12))
        self.close(window)

    def test_6_error_report(self):
        mark = len(self.events())
        self.choose("Fehler melden")
        box = self.find_box("Fehler melden")
        code, _ = self.sandbox.driver("press-messagebox-button", str(box), str(IDYES))
        index, match = self.wait_event(r"ERROR_REPORT_EMAIL file=(.+)$", mark, ACTION_TIMEOUT)
        eml = self.sandbox.data_dir / match.group(1).rsplit("\\", 1)[-1]
        self.assertTrue(eml.is_file(), eml)
        message = email.message_from_bytes(eml.read_bytes(), policy=email.policy.default)
        self.assertEqual(message["To"], "support@127.0.0.1")
        self.assertEqual(message["Subject"], f"QUARN Rudad Evuro Lite Fehlerbericht {APP_VERSION}")
        names = [part.get_filename() for part in message.iter_attachments()]
        self.assertEqual(names, ["quarn-faehre-tray-lite.log",
                                 "quarn-faehre-tray-lite-registry-report.json"])
        # Wine has no mail program: the box names the saved file instead of claiming it was not made.
        box = self.find_box("Fehler melden")
        texts = [c["text"] for c in self.children(box)]
        self.assertTrue(any("Die Fehler-E-Mail wurde gespeichert" in t and eml.name in t
                            for t in texts), texts)
        self.look("error-report-box")
        self.sandbox.driver("press-messagebox-button", str(box), str(IDOK))
        self.wait_event(r"ERROR_REPORT_FAILED error=", mark, ACTION_TIMEOUT)
        self.assertTrue(self.program.running())


class UpdateOfferTest(OwnSite, InfoWindowUser, TrayMenuUser, ProgramTestCase):
    """A manifest on the site names a newer version: the automatic check five seconds after the
    start offers it once, a later automatic check does not offer it again, "Update prüfen" always
    does, and "Spaeter" closes the offer."""

    NEWER = "2026.06.01.1"
    site_files = {"site/update.json": json.dumps({"version": NEWER})}

    def offer(self) -> int:
        window = self.info_window("Update verfuegbar")
        texts = self.texts(window, "static", "edit")
        self.assertEqual(texts[0], "Update verfuegbar")
        self.assertEqual(texts[1], f"Es ist eine neuere Version verfuegbar: {self.NEWER}\n"
                                   f"Installierte Version: {APP_VERSION}\n\n"
                                   "Soll das Update jetzt heruntergeladen und installiert werden?")
        site = f"http://127.0.0.1:{self.port}/site/"
        self.assertEqual(texts[2:], ["Webseite: ", site, "Setup: ",
                                     site + "downloads/QUARNDavodeSetup.exe"])
        self.assertEqual(sorted(b.replace("&", "") for b in self.texts(window, "button")),
                         ["Jetzt installieren", "Spaeter", "Webseite oeffnen"])
        return window

    def later(self, window: int) -> None:
        self.click(window, "Spaeter")
        wait_until(lambda: not self.window_info(window)["exists"], ACTION_TIMEOUT,
                   "the offer to close", interval=0.2)

    def test_1_automatic_check_offers_the_newer_version(self):
        self.wait_event(rf"UPDATE_CHECK_DONE latest={re.escape(self.NEWER)} has_update=True "
                        r"source=manifest$", 0, CHECK_TIMEOUT)
        self.assertIn("UPDATE_CHECK_REQUEST manual=False", self.events())
        window = self.offer()
        self.screenshot("update-offer")
        self.later(window)
        state = state_document(self.sandbox)
        self.assertEqual(state["last_notified_update_version"], self.NEWER)
        self.assertTrue(self.program.running())

    def test_2_a_later_automatic_check_does_not_offer_it_again(self):
        mark = len(self.events())
        self.post(self.hwnd, WM_APP_EXIT)
        self.assertEqual(self.program.wait_exit(EXIT_TIMEOUT), 0)
        # Make the next automatic check due again.
        path = self.sandbox.data_dir / STATE_FILE
        state = json.loads(path.read_text(encoding="utf-8"))
        state["last_update_checked_at"] = "2020-01-01 00:00:00"
        path.write_text(json.dumps(state, ensure_ascii=False, indent=2), encoding="utf-8")
        type(self).program = Program(self.sandbox)
        self.wait_for_running_instance(mark)
        index, _ = self.wait_event(rf"UPDATE_CHECK_DONE latest={re.escape(self.NEWER)} "
                                   r"has_update=True", mark, CHECK_TIMEOUT)
        # An offer would be posted right after the check; two heartbeats later it would be shown.
        for _ in range(2):
            before = (runtime_document(self.sandbox) or {}).get("tray_icon_checked_at")
            wait_until(lambda: (runtime_document(self.sandbox) or {}).get("tray_icon_checked_at")
                       not in (None, before), ACTION_TIMEOUT, "the next heartbeat")
        code, windows = self.sandbox.driver("list-windows", str(self.pid))
        self.assertEqual([w for w in windows or [] if w["title"] == "Update verfuegbar"], [])

    def test_3_check_by_hand_offers_it_every_time(self):
        for _ in range(2):
            mark = len(self.events())
            self.choose("Update prüfen")
            self.wait_event(r"UPDATE_CHECK_REQUEST manual=True$", mark, ACTION_TIMEOUT)
            self.later(self.offer())
        self.wait_for_label(self.main_window(), "Update-Pruefung laeuft...")


def padded_setup() -> bytes:
    """The test setup program as a download the program accepts: over 1 MiB and carrying the
    marker of a known kind of setup program (bytes after a program's image are never run)."""
    program = ARGS.fake_setup.read_bytes()
    return program + b"\0" * (1100 * 1024 - len(program)) + b"Inno Setup Setup Data"


def setup_site_files(version: str) -> tuple[bytes, dict[str, str | bytes]]:
    """The padded test setup and the site files that offer it as `version`, with its size and
    SHA-256 in update.json."""
    setup = padded_setup()
    return setup, {
        "site/downloads/QUARNDavodeSetup.exe": setup,
        "site/update.json": json.dumps({"version": version, "downloads": {"setup": {
            "sha256": hashlib.sha256(setup).hexdigest(), "size": len(setup)}}}),
    }


class UpdateInstallTest(OwnSite, InfoWindowUser, TrayMenuUser, ProgramTestCase):
    """The installation from the offer: "Jetzt installieren" downloads the setup program (its size
    and checksum named by update.json) with the progress window and checks it. The manifest came
    over plain http, so its checksum alone does not vouch for the setup, and the test setup carries
    no signature: the start is refused, both files are deleted, the user is told, the website
    opens and the program goes on. (UpdateInstallOverHttpsTest starts a setup that passes.)"""

    NEWER = "2026.06.01.1"

    @classmethod
    def setUpClass(cls):
        cls.setup_bytes, cls.site_files = setup_site_files(cls.NEWER)
        super().setUpClass()

    @classmethod
    def slow_setup_url(cls) -> str:
        """The setup waits eight seconds at the server, so that the progress window can be seen
        and read before the check closes it, also on a busy machine."""
        return (f"http://127.0.0.1:{cls.port}/__slow?ms=8000"
                f"&then=/site/downloads/QUARNDavodeSetup.exe")

    @classmethod
    def addresses(cls) -> dict[str, str]:
        return {**super().addresses(), "SetupUrl": cls.slow_setup_url()}

    def test_install_from_the_offer(self):
        self.wait_event(rf"UPDATE_CHECK_DONE latest={re.escape(self.NEWER)} has_update=True ",
                        0, CHECK_TIMEOUT)
        window = self.info_window("Update verfuegbar")
        texts = self.texts(window, "static", "edit")
        self.assertIn("Download wird vor dem Start geprüft: SHA256 und Größe aus update.json.",
                      texts)
        setup_url = self.slow_setup_url()
        mark = len(self.events())
        self.click(window, "Jetzt installieren")
        progress = self.info_window("Update herunterladen")
        texts = self.texts(progress, "static", "edit")
        self.assertIn(f"Update {self.NEWER} wird heruntergeladen.", texts)
        self.assertIn(setup_url, texts)
        self.screenshot("update-progress")
        # Its close button does nothing.
        self.post(progress, WM_CLOSE)
        self.wait_event(rf"UPDATE_INSTALL_REQUEST latest={re.escape(self.NEWER)}$", mark,
                        ACTION_TIMEOUT)
        setup = self.sandbox.data_dir / "QUARNDavodeSetup-update.exe"
        index, match = self.wait_event(r"UPDATE_INSTALL_FAILED error=(.+)$", mark, CHECK_TIMEOUT)
        self.assertRegex(match.group(1),
                         r"^Die SHA256-Pruefsumme des heruntergeladenen Installers stammt aus einer "
                         r"update\.json, die nicht ueber https geladen wurde, .* "
                         r"WinVerifyTrust meldet 0x[0-9A-F]{8}\.$")
        self.assertEqual([e for e in self.events()[mark:]
                          if e.startswith(("UPDATE_DOWNLOAD_VERIFIED", "UPDATE_SETUP_START"))], [])
        box = self.find_box("Update installieren")
        self.sandbox.driver("press-messagebox-button", str(box), str(IDOK))
        self.wait_event(rf"OPEN_URL http://127\.0\.0\.1:{self.port}/site/$", mark, ACTION_TIMEOUT)
        self.assertTrue(self.program.running())
        self.assertFalse(setup.exists())
        self.assertFalse((setup.parent / (setup.name + ".ran.txt")).exists())
        self.assertFalse((self.sandbox.data_dir / "QUARNDavodeSetup-update.download").exists())


class OwnTlsSite:
    """The class's copy of the fixture site (see OwnSite, which must come first) also served over
    https by an https fixture server of the class's own (tests/fixtures/tls_fixture_server.py),
    whose "trusted" server has a certificate for 127.0.0.1 from a test authority made at its
    start. That authority is trusted in the Root store of the sandbox's own prefix only, before
    the program starts; nothing outside the sandbox trusts it."""

    start_program = False

    @classmethod
    def setUpClass(cls):
        cls.tls_state = Path(ARGS.work) / f"tls-server-{os.getpid()}"
        shutil.rmtree(cls.tls_state, ignore_errors=True)
        cls.tls_state.mkdir(parents=True)
        try:
            cls.tls_command("--daemon", "--root", str(cls.site))
            servers = json.loads((cls.tls_state / "servers.json").read_text(encoding="ascii"))
            cls.tls_port = int(servers["trusted"])
            cls.authority = (cls.tls_state / servers["ca"]).read_bytes()
        except BaseException:
            cls.tearDownClass()
            raise
        super().setUpClass()  # cleans up after itself when it fails
        try:
            cls.trust_authority()
            cls.program = Program(cls.sandbox)
            cls.wait_for_running_instance()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.tls_command("--stop")
            artifacts = Path(ARGS.work) / "artifacts" / cls.__name__ / "tls-server"
            shutil.copytree(cls.tls_state, artifacts, dirs_exist_ok=True,
                            ignore=shutil.ignore_patterns("pki"))
            shutil.rmtree(cls.tls_state, ignore_errors=True)

    @classmethod
    def tls_command(cls, *args: str) -> None:
        with open(cls.tls_state / "command.out", "ab") as out:
            subprocess.run([sys.executable, str(Path(ARGS.fixtures) / "tls_fixture_server.py"),
                            "--state-dir", str(cls.tls_state), *args], check=True,
                           stdin=subprocess.DEVNULL, stdout=out, stderr=out, timeout=120)

    @classmethod
    def trust_authority(cls) -> None:
        """Writes the authority into the prefix's LocalMachine Root store as the system keeps
        it: a key named by the certificate's SHA-1 whose Blob is the serialized certificate (one
        property element: id 32, the encoded certificate, reserved 1, its length)."""
        der = cls.authority
        blob = b"".join(n.to_bytes(4, "little") for n in (32, 1, len(der))) + der
        key = (r"HKEY_LOCAL_MACHINE\Software\Microsoft\SystemCertificates\Root\Certificates"
               "\\" + hashlib.sha1(der).hexdigest().upper())
        reg_file = cls.sandbox.next_out("trust-authority.reg")
        reg_file.write_text("\r\n".join(["Windows Registry Editor Version 5.00", "", f"[{key}]",
                                         '"Blob"=hex:' + ",".join(f"{b:02x}" for b in blob),
                                         ""]) + "\r\n", encoding="utf-8")
        result = cls.sandbox.wine_run(["reg", "import", wine_path(reg_file)], stem="reg-import")
        if result.returncode != 0:
            raise AssertionError(f"reg import of the test authority failed ({result.returncode}): "
                                 f"{result.stdout}{result.stderr}")

    @classmethod
    def https_site(cls) -> str:
        return f"https://127.0.0.1:{cls.tls_port}/site/"

    def tls_requested_paths(self) -> list[str]:
        try:
            text = (self.tls_state / "trusted" / "requests.jsonl").read_text(encoding="utf-8")
        except FileNotFoundError:
            return []
        return [json.loads(line)["path"] for line in text.splitlines() if line.strip()]


class UpdateInstallOverHttpsTest(OwnSite, OwnTlsSite, InfoWindowUser, TrayMenuUser,
                                 ProgramTestCase):
    """The installation that passes: update.json and the setup program come over https from a
    server whose authority Windows trusts, so the size and SHA-256 the manifest names vouch for
    the unsigned test setup. "Jetzt installieren" downloads it, logs it as verified and starting,
    starts it (it records how) and the program ends."""

    NEWER = "2026.06.01.1"

    @classmethod
    def setUpClass(cls):
        cls.setup_bytes, cls.site_files = setup_site_files(cls.NEWER)
        super().setUpClass()

    @classmethod
    def addresses(cls) -> dict[str, str]:
        return {**super().addresses(), "UpdateManifestUrl": cls.https_site() + "update.json",
                "SetupUrl": cls.https_site() + "downloads/QUARNDavodeSetup.exe"}

    def test_install_from_the_offer_starts_the_verified_setup(self):
        self.wait_event(rf"UPDATE_CHECK_DONE latest={re.escape(self.NEWER)} has_update=True ",
                        0, CHECK_TIMEOUT)
        window = self.info_window("Update verfuegbar")
        texts = self.texts(window, "static", "edit")
        self.assertIn(self.https_site() + "downloads/QUARNDavodeSetup.exe", texts)
        mark = len(self.events())
        self.click(window, "Jetzt installieren")
        self.wait_event(rf"UPDATE_INSTALL_REQUEST latest={re.escape(self.NEWER)}$", mark,
                        ACTION_TIMEOUT)
        digest = hashlib.sha256(self.setup_bytes).hexdigest().upper()
        verified, match = self.wait_event(r"UPDATE_DOWNLOAD_VERIFIED file=(.+) bytes=(\d+) "
                                          r"sha256=([0-9A-Fa-f]{64})$", mark, CHECK_TIMEOUT,
                                          unless=r"UPDATE_INSTALL_FAILED ")
        setup_path, size, sha256 = match.groups()
        self.assertEqual((int(size), sha256.upper()), (len(self.setup_bytes), digest))
        started, match = self.wait_event(r"UPDATE_SETUP_START setup=(.+)$", mark, ACTION_TIMEOUT)
        self.assertEqual(match.group(1), setup_path)
        self.assertGreater(started, verified)
        self.assertEqual(setup_path, wine_path(self.sandbox.data_dir / "QUARNDavodeSetup-update.exe"))

        # The program ends 800 ms after the start, as it does on its way out for any reason.
        self.assertEqual(self.program.wait_exit(EXIT_TIMEOUT), 0)
        events = self.events()[mark:]
        self.assertEqual([e for e in events if e.startswith("UPDATE_INSTALL_FAILED")], [])
        self.assertTrue(any(re.match(rf"SHUTDOWN pid={self.pid}$", e) for e in events), events)

        # The setup ran once, from its own folder, with no arguments and null standard handles.
        setup = self.sandbox.data_dir / "QUARNDavodeSetup-update.exe"
        record = setup.parent / (setup.name + ".ran.txt")
        lines = wait_until(lambda: record.is_file() and record.read_text(encoding="utf-8")
                           .splitlines(), ACTION_TIMEOUT, f"the setup's record {record}")
        self.assertEqual(lines, [f'RAN args="{setup_path}" cwd={wine_path(setup.parent)} '
                                 "std=char,char,char"])
        self.assertEqual(setup.read_bytes(), self.setup_bytes)
        self.assertFalse((self.sandbox.data_dir / "QUARNDavodeSetup-update.download").exists())

        # Both came over https (update.json with a query that keeps caches out); the plain server
        # saw neither.
        over_https = [p.split("?", 1)[0] for p in self.tls_requested_paths()]
        self.assertIn("/site/update.json", over_https)
        self.assertIn("/site/downloads/QUARNDavodeSetup.exe", over_https)
        plain = self.requested_paths()
        self.assertFalse([p for p in plain if p.startswith(("/site/update.json",
                                                            "/site/downloads/"))], plain)


class InformationWindowsAt144DpiTest(InformationWindowsTest):
    """The same windows with the display set to 144 DPI (150 %): drawn for it, with fonts half as
    large again, and still within the work area (the version list's 900 x 620 would not be)."""

    extra_registry = {r"Control Panel\Desktop": {"LogPixels": 144}}
    screenshot_suffix = "-144dpi"
    dpi = 144
    heading_font_heights = {13: 26, 12: 24}


def closed_port() -> int:
    """A port on 127.0.0.1 that nothing listens on: bound, read and released again."""
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PushNoticesTest(OwnSite, InfoWindowUser, TrayMenuUser, ProgramTestCase):
    """Notices on the phone: "PushUrl" points at the class's own fixture server, whose push
    receiver records every POST. A changed list found by "Jetzt prüfen" sends one message naming
    the new and the withdrawn notice (as a JSON web hook, then as ntfy), the failing site and its
    recovery one message each, "--push-test" beside the running copy sends a test message and says
    so in a box, and the full address, which carries a secret, shows nowhere: not in the log, the
    boxes or the error report.

    This class serves its own copy of the fixture site, since it edits and fails its pages."""

    SECRET = "geheim-7f3a9c2e"
    settings = {"FailureNoticeAfter": 3}
    OLD_TITLE = "Sturmtief „Quirin“: Ausfälle auf der Linie Quarnsiel – Harnsand"
    OLD_HREF = "news-service/meldung/sturmtief-quirin-ausfaelle"
    NEW_TITLE = "Sturmtief „Quirin“: Linie Quarnsiel – Harnsand wieder frei"
    NEW_HREF = "news-service/meldung/sturmtief-quirin-entwarnung"

    @classmethod
    def hook_url(cls) -> str:
        return f"http://127.0.0.1:{cls.port}/__push/ok/hook-{cls.SECRET}?token={cls.SECRET}"

    @classmethod
    def ntfy_url(cls) -> str:
        return f"http://127.0.0.1:{cls.port}/quarn-{cls.SECRET}?auth={cls.SECRET}"

    @classmethod
    def addresses(cls) -> dict[str, str]:
        return {**super().addresses(), "PushUrl": cls.hook_url(), "PushFormat": "json"}

    def configure_push(self, url: str, push_format: str) -> None:
        self.sandbox.import_registry({REG_PATH.split("\\", 1)[1]: {"PushUrl": url,
                                                                     "PushFormat": push_format}})

    def pushes(self) -> list[dict]:
        """The POSTs the receiver has recorded, in order: {"path", "headers", "json"}."""
        try:
            text = (self.server_state / "requests.jsonl").read_text(encoding="utf-8")
        except FileNotFoundError:
            return []
        found = []
        for line in text.splitlines():
            entry = json.loads(line) if line.strip() else {}
            if entry.get("method") == "POST":
                body = base64.b64decode(entry.get("body_base64", ""))
                found.append({"path": entry["path"], "headers": entry["headers"],
                              "json": json.loads(body.decode("utf-8")), "size": len(body)})
        return found

    def wait_pushes(self, count: int, what: str) -> list[dict]:
        return wait_until(lambda: len(self.pushes()) >= count and self.pushes(), ACTION_TIMEOUT,
                          what, detail=lambda: f"{self.pushes()}\n{log_tail(self.sandbox)}")

    def quiet_heartbeats(self, count: int = 2) -> None:
        """Lets `count` heartbeats pass (2 s each): time for a message that should not come."""
        for _ in range(count):
            before = (runtime_document(self.sandbox) or {}).get("tray_icon_checked_at")
            wait_until(lambda: (runtime_document(self.sandbox) or {}).get("tray_icon_checked_at")
                       not in (None, before), ACTION_TIMEOUT, "the next heartbeat")

    def check_by_hand(self, window: int) -> int:
        mark = len(self.events())
        self.click(window, "Jetzt prüfen")
        self.wait_event(r"CHECK_REQUEST reason=manual paused=False$", mark, ACTION_TIMEOUT)
        return mark

    def list_page(self) -> Path:
        return self.site / "news-service" / "aktuelle-meldungen.html"

    def test_1_new_and_withdrawn_notice_in_one_json_message(self):
        self.wait_check(r"CHECK_DONE reason=startup ")
        # The first list is where watching starts: nothing is new yet, as for the notification.
        self.quiet_heartbeats()
        self.assertEqual(self.pushes(), [])
        window = self.show_by_tray_click()

        # A notice in the middle of the list is replaced by another: the new one arrived, and the
        # old one did not move on to the next page (the list's last notice stays), so it is withdrawn.
        titles = [i["title"] for i in state_document(self.sandbox)["items"]]
        self.assertLess(titles.index(self.OLD_TITLE), len(titles) - 1)
        page = self.list_page()
        html = page.read_text(encoding="utf-8")
        self.assertEqual(html.count(self.OLD_TITLE), 1)
        self.assertEqual(html.count(self.OLD_HREF + '"'), 1)
        html = html.replace(self.OLD_TITLE, self.NEW_TITLE).replace(self.OLD_HREF + '"',
                                                                    self.NEW_HREF + '"')
        detail = page.parent / "meldung"
        shutil.copy2(detail / "sturmtief-quirin-ausfaelle.html",
                     detail / "sturmtief-quirin-entwarnung.html")
        page.write_text(html, encoding="utf-8")
        old_url = next(i["url"] for i in state_document(self.sandbox)["items"]
                       if i["title"] == self.OLD_TITLE)

        mark = self.check_by_hand(window)
        self.wait_check(r"CHECK_DONE reason=manual count=\d+ changed=True ", mark)
        self.wait_event(r"PUSH_SENT event=notices status=200$", mark, ACTION_TIMEOUT)
        self.quiet_heartbeats()
        pushes = self.pushes()
        self.assertEqual(len(pushes), 1, "exactly one message for the check")
        push = pushes[0]
        # Posted to the address itself, query and all, as UTF-8 JSON.
        self.assertEqual(push["path"], f"/__push/ok/hook-{self.SECRET}?token={self.SECRET}")
        headers = {name.lower(): value for name, value in push["headers"]}
        self.assertTrue(headers["content-type"].startswith("application/json"), headers)
        body = push["json"]
        self.assertEqual(body["event"], "notices")
        self.assertEqual(body["title"], "Neue QUARN-Meldung")
        self.assertRegex(body["checked_at"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        new_url = next(i["url"] for i in state_document(self.sandbox)["items"]
                       if i["title"] == self.NEW_TITLE)
        by_kind = {n["kind"]: n for n in body["notices"]}
        self.assertEqual(sorted(n["kind"] for n in body["notices"]), ["new", "withdrawn"])
        self.assertEqual((by_kind["new"]["title"], by_kind["new"]["url"]), (self.NEW_TITLE, new_url))
        self.assertEqual((by_kind["new"]["date"], by_kind["new"]["time"]), ("14.03.2025", "06:15"))
        self.assertEqual((by_kind["withdrawn"]["title"], by_kind["withdrawn"]["url"]),
                         (self.OLD_TITLE, old_url))
        self.assertIn(self.NEW_TITLE, body["message"])
        self.assertIn(f"Zurückgezogen: {self.OLD_TITLE}", body["message"])
        self.assertTrue(self.program.running())

    def test_2_changed_notice_as_ntfy(self):
        self.configure_push(self.ntfy_url(), "ntfy")
        window = self.show_by_tray_click()
        page = self.list_page()
        html = page.read_text(encoding="utf-8")
        changed_title = self.NEW_TITLE + " (ab 14 Uhr)"
        page.write_text(html.replace(self.NEW_TITLE, changed_title), encoding="utf-8")
        before = len(self.pushes())

        mark = self.check_by_hand(window)
        self.wait_check(r"CHECK_DONE reason=manual count=\d+ changed=True ", mark)
        self.wait_event(r"PUSH_SENT event=notices status=200$", mark, ACTION_TIMEOUT)
        self.quiet_heartbeats()
        pushes = self.pushes()[before:]
        self.assertEqual(len(pushes), 1, pushes)
        # ntfy takes its JSON at the server's root, the address's query kept; the topic is the
        # address's last path segment.
        self.assertEqual(pushes[0]["path"], f"/?auth={self.SECRET}")
        body = pushes[0]["json"]
        self.assertEqual(list(body), ["topic", "title", "message", "priority", "click", "actions",
                                      "tags", "sequence_id"])
        self.assertEqual(body["topic"], f"quarn-{self.SECRET}")
        # A changed notice is not called new; it is told with ntfy's high priority and a button
        # that opens it.
        self.assertEqual(body["title"], "QUARN-Meldung geändert")
        self.assertEqual(body["priority"], 4)
        notice_url = next(i["url"] for i in state_document(self.sandbox)["items"]
                          if i["title"] == changed_title)
        self.assertEqual(body["click"], notice_url)
        self.assertEqual(body["actions"][0], {"action": "view", "label": "Meldung öffnen",
                                              "url": notice_url, "clear": False})
        self.assertEqual([a["label"] for a in body["actions"]], ["Meldung öffnen", "Gelesen"])
        self.assertIn(changed_title, body["message"])
        self.assertIn(self.NEW_TITLE, body["message"], "what the title was before")
        self.assertIsInstance(body["tags"], list)
        self.assertLess(pushes[0]["size"], 4096)

    def test_3_failing_site_and_recovery_once_each(self):
        self.configure_push(self.hook_url(), "json")
        window = self.show_by_tray_click()
        before = len(self.pushes())
        failing = self.list_page().with_name(self.list_page().name + ".status")
        failing.write_text("500", encoding="ascii")
        for _ in range(4):  # the fourth failure belongs to the same episode
            mark = self.check_by_hand(window)
            self.wait_event(r"CHECK_FAILED reason=manual error=HTTP-Status 500", mark)
        self.wait_event(r"PUSH_SENT event=failing status=200$", 0, ACTION_TIMEOUT)
        self.quiet_heartbeats()
        pushes = self.pushes()[before:]
        self.assertEqual([p["json"]["event"] for p in pushes], ["failing"])
        self.assertEqual(pushes[0]["json"]["title"], "QUARN-Seite nicht erreichbar")
        self.assertIn("HTTP-Status 500", pushes[0]["json"]["message"])

        failing.unlink()
        mark = self.check_by_hand(window)
        self.wait_check(r"CHECK_DONE reason=manual ", mark)
        self.wait_event(r"PUSH_SENT event=recovered status=200$", mark, ACTION_TIMEOUT)
        pushes = self.wait_pushes(before + 2, "the recovery message")[before:]
        self.assertEqual([p["json"]["event"] for p in pushes], ["failing", "recovered"])
        self.assertEqual(pushes[1]["json"]["title"], "QUARN-Seite wieder erreichbar")

    def push_test(self, expected_code: int) -> str:
        """Runs "--push-test" beside the running copy; returns the box's text after OK closed it."""
        mark = len(self.events())
        run = Program(self.sandbox, ("--push-test",))
        self.extra_programs.append(run)

        def box():
            code, hwnd = self.sandbox.driver("find-messagebox", APP_NAME)
            if code == 0 and hwnd:
                return hwnd
            if not run.running():
                raise AssertionError(f"--push-test ended with {run.process.returncode} without "
                                     f"a box\n{log_tail(self.sandbox)}")
            return None

        hwnd = wait_until(box, CHECK_TIMEOUT, "the push test's box", interval=0.2)
        texts = [c["text"] for c in self.children(hwnd) if c["class"].lower() == "static"]
        text = next((t for t in texts if t.startswith("Testnachricht") or t.startswith("Kein")), "")
        self.sandbox.driver("press-messagebox-button", str(hwnd), str(IDOK))
        self.assertEqual(run.wait_exit(EXIT_TIMEOUT), expected_code, texts)
        # It never took the lock: the running copy goes on and saw no second start.
        new_events = self.events()[mark:]
        self.assertFalse([e for e in new_events if e.startswith(("SECOND_INSTANCE_EXIT", "START "))],
                         new_events)
        self.assertTrue(self.program.running())
        return text

    def test_4_push_test_beside_the_running_copy(self):
        before = len(self.pushes())
        text = self.push_test(0)
        # A plain http address is allowed, with a note that it travels unencrypted.
        sent, note = text.split("\n\n", 1)
        self.assertEqual(sent, f"Testnachricht gesendet an http://127.0.0.1:{self.port}.")
        self.assertIn("unverschlüsselt", note)
        self.assertIn("PUSH_SENT event=test status=200", self.events())
        pushes = self.pushes()[before:]
        self.assertEqual([p["json"]["event"] for p in pushes], ["test"])

        # A receiver that cannot be reached: the reason, the address masked, exit code 1.
        port = closed_port()
        self.configure_push(f"http://127.0.0.1:{port}/{self.SECRET}?token={self.SECRET}", "json")
        try:
            text = self.push_test(1)
        finally:
            self.configure_push(self.hook_url(), "json")
        self.assertTrue(text.startswith("Testnachricht konnte nicht gesendet werden: "), text)
        self.assertIn(f"http://127.0.0.1:{port}", text)
        self.assertNotIn(self.SECRET, text)
        self.wait_event(r"PUSH_FAILED event=test attempt=1 error=", 0, ACTION_TIMEOUT)

        self.configure_push("", "json")
        try:
            text = self.push_test(1)
        finally:
            self.configure_push(self.hook_url(), "json")
        self.assertEqual(text, "Kein Push-Ziel eingerichtet (Registry-Wert PushUrl).")

    def test_5_the_address_shows_nowhere_in_full(self):
        mark = len(self.events())
        self.choose("Fehler melden")
        box = self.find_box("Fehler melden")
        self.sandbox.driver("press-messagebox-button", str(box), str(IDYES))
        _, match = self.wait_event(r"ERROR_REPORT_EMAIL file=(.+)$", mark, ACTION_TIMEOUT)
        box = self.find_box("Fehler melden")
        self.sandbox.driver("press-messagebox-button", str(box), str(IDOK))
        eml = self.sandbox.data_dir / match.group(1).rsplit("\\", 1)[-1]
        message = email.message_from_bytes(eml.read_bytes(), policy=email.policy.default)
        attachments = {part.get_filename(): part.get_content() for part in message.iter_attachments()}
        self.assertEqual(sorted(attachments), ["quarn-faehre-tray-lite-registry-report.json",
                                               "quarn-faehre-tray-lite.log"])
        for name, content in attachments.items():
            text = content.decode("utf-8") if isinstance(content, bytes) else content
            self.assertNotIn(self.SECRET, text, name)
        report = attachments["quarn-faehre-tray-lite-registry-report.json"]
        report = report.decode("utf-8") if isinstance(report, bytes) else report
        self.assertIn(f"http://127.0.0.1:{self.port}", report, "the masked address is reported")
        self.assertTrue([e for e in self.events() if e.startswith("PUSH_SENT event=notices")])
        self.assertNotIn(self.SECRET, eml.read_bytes().decode("utf-8", errors="replace"))
        self.assertNotIn(self.SECRET, log_path(self.sandbox).read_text(encoding="utf-8"))


class PushQueueTest(OwnSite, TrayMenuUser, ProgramTestCase):
    """A notice message that cannot be delivered is not lost when the program ends: the receiver
    (a fixture server of the class's own on a port fixed in advance) is down when a new notice is
    found, the user chooses "Beenden", and the next start, with the receiver up, sends the message
    from the queue document although its own start-up check finds nothing new. Then the same
    across the end of the session (WM_QUERYENDSESSION and WM_ENDSESSION, as Windows sends them at
    log-off).

    This class serves its own copy of the fixture site, since it edits a page."""

    TOKEN = "queue-5b1e"
    QUEUE_FILE = "quarn-faehre-tray-lite-push-queue.json"
    WM_QUERYENDSESSION = 0x0011
    WM_ENDSESSION = 0x0016

    @classmethod
    def setUpClass(cls):
        cls.receiver_port = closed_port()
        cls.receiver_state = Path(ARGS.work) / f"push-receiver-{os.getpid()}"
        shutil.rmtree(cls.receiver_state, ignore_errors=True)
        cls.receiver_state.mkdir(parents=True)
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.receiver("--stop")
            shutil.rmtree(cls.receiver_state, ignore_errors=True)

    @classmethod
    def receiver(cls, *args: str) -> None:
        with open(cls.receiver_state / "command.out", "ab") as out:
            subprocess.run([sys.executable, str(Path(ARGS.fixtures) / "fixture_server.py"),
                            "--state-dir", str(cls.receiver_state), "--port", str(cls.receiver_port),
                            *args], check=True, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                           timeout=60)

    @classmethod
    def addresses(cls) -> dict[str, str]:
        return {**super().addresses(), "PushFormat": "json",
                "PushUrl": f"http://127.0.0.1:{cls.receiver_port}/__push/ok/{cls.TOKEN}"}

    def received(self) -> list[dict]:
        try:
            text = (self.receiver_state / "requests.jsonl").read_text(encoding="utf-8")
        except FileNotFoundError:
            return []
        return [json.loads(base64.b64decode(e["body_base64"]).decode("utf-8"))
                for e in map(json.loads, filter(str.strip, text.splitlines()))
                if e.get("method") == "POST"]

    def queued(self) -> list[dict]:
        document = read_json(self.sandbox.data_dir / self.QUEUE_FILE)
        return document["messages"] if document else []

    def wait_queued(self, what: str, predicate) -> list[dict]:
        return wait_until(lambda: predicate(self.queued()) and self.queued(), ACTION_TIMEOUT, what,
                          detail=lambda: f"{self.queued()}\n{log_tail(self.sandbox)}")

    def change_while_the_receiver_is_down(self, old: str, new: str, href: tuple[str, str] | None = None):
        """Replaces a notice's title (and its link) on the list page and checks by hand; the message
        fails once and waits in the queue document."""
        window = self.show_by_tray_click()
        page = self.site / "news-service" / "aktuelle-meldungen.html"
        html = page.read_text(encoding="utf-8")
        self.assertEqual(html.count(old), 1)
        html = html.replace(old, new)
        if href:
            html = html.replace(href[0] + '"', href[1] + '"')
            detail = page.parent / "meldung"
            shutil.copy2(detail / (href[0].rsplit("/", 1)[-1] + ".html"),
                         detail / (href[1].rsplit("/", 1)[-1] + ".html"))
        page.write_text(html, encoding="utf-8")
        mark = len(self.events())
        self.click(window, "Jetzt prüfen")
        self.wait_check(r"CHECK_DONE reason=manual count=\d+ changed=True ", mark)
        self.wait_event(r"PUSH_FAILED event=notices attempt=1 error=", mark, ACTION_TIMEOUT)
        [kept] = self.wait_queued("the failed attempt counted in the queue document",
                                  lambda queued: len(queued) == 1 and queued[0]["attempts"] == 1)
        self.assertEqual(kept["event"], "notices")
        self.assertIn(new, kept["message"])

    def test_1_kept_over_beenden_and_sent_at_the_next_start(self):
        self.wait_check(r"CHECK_DONE reason=startup ")
        self.change_while_the_receiver_is_down(PushNoticesTest.OLD_TITLE, PushNoticesTest.NEW_TITLE,
                                               (PushNoticesTest.OLD_HREF, PushNoticesTest.NEW_HREF))

        mark = len(self.events())
        self.choose("Beenden")
        box = self.find_box("Beenden")
        self.sandbox.driver("press-messagebox-button", str(box), str(IDYES))
        self.wait_event(rf"SHUTDOWN pid={self.pid}$", mark, ACTION_TIMEOUT)
        self.assertEqual(self.program.wait_exit(EXIT_TIMEOUT), 0)
        self.assertIn("PUSH_QUEUE_KEPT messages=1", self.events()[mark:])
        self.assertEqual(len(self.queued()), 1)

        self.receiver("--daemon")
        mark = len(self.events())
        restarted = Program(self.sandbox)
        self.extra_programs.append(restarted)
        self.wait_for_running_instance(mark, restarted)
        self.wait_event(r"PUSH_SENT event=notices status=200$", mark, CHECK_TIMEOUT)
        self.assertIn("PUSH_QUEUE_LOADED messages=1", self.events()[mark:])
        # The start-up check found the list as the last run stored it: only the queue sent it.
        self.wait_check(r"CHECK_DONE reason=startup count=\d+ changed=False ", mark)
        [message] = self.received()
        self.assertEqual(message["event"], "notices")
        new = [n for n in message["notices"] if n["kind"] == "new"]
        self.assertEqual([n["title"] for n in new], [PushNoticesTest.NEW_TITLE])
        self.assertIn(PushNoticesTest.NEW_TITLE, message["message"])
        wait_until(lambda: self.queued() == [], ACTION_TIMEOUT, "the queue document emptied")
        self.receiver("--stop")

    def test_2_kept_over_the_end_of_the_session(self):
        self.change_while_the_receiver_is_down(PushNoticesTest.NEW_TITLE,
                                               PushNoticesTest.NEW_TITLE + " (ab 14 Uhr)")
        program = self.extra_programs[-1]
        mark = len(self.events())
        code, answer = self.sandbox.driver("send", str(self.hwnd), hex(self.WM_QUERYENDSESSION),
                                           "0x0", "0x0")
        self.assertEqual((code, answer["result"]), (0, 1), "the session may end")
        self.assertTrue(program.running())
        code, answer = self.sandbox.driver("send", str(self.hwnd), hex(self.WM_ENDSESSION), "0x1",
                                           "0x0")
        self.assertEqual(code, 0, answer)
        # All of it happened before WM_ENDSESSION returned: Windows may end the process then.
        events = self.events()[mark:]
        for expected in ("SESSION_END_QUERY", "SESSION_END", f"SHUTDOWN pid={self.pid}",
                         "PUSH_QUEUE_KEPT messages=1"):
            self.assertIn(expected, events)
        self.assertEqual(program.wait_exit(EXIT_TIMEOUT), 0)
        [kept] = self.queued()
        self.assertEqual(kept["attempts"], 1)
        self.assertEqual(len(self.received()), 1, "nothing more reached the stopped receiver")
class PublishingSite(OwnSite):
    """Publishes notices on the class's own copy of the site as the real site does: a new notice
    at the top of the full page of twelve, the last one moving on to page two, and its detail page
    beside the others. Push messages go to the class's fixture server as a JSON web hook."""

    TEMPLATE = "sturmtief-quirin-ausfaelle"
    LAST_ITEM = '<div class="news-item-wrap col-12 col-md-6">'

    @classmethod
    def hook_url(cls) -> str:
        return f"http://127.0.0.1:{cls.port}/__push/ok/hook-{cls.__name__}"

    @classmethod
    def addresses(cls) -> dict[str, str]:
        return {**super().addresses(), "PushUrl": cls.hook_url(), "PushFormat": "json"}

    def set_program_values(self, values: dict[str, str | int]) -> None:
        self.sandbox.import_registry({REG_PATH.split("\\", 1)[1]: values})

    def publish(self, slug: str, category: str, title: str, text: str) -> None:
        page = self.site / "news-service" / "aktuelle-meldungen.html"
        html = page.read_text(encoding="utf-8")
        navigation = html.index('<div class="ajax-navigation')
        last = html.rindex(self.LAST_ITEM, 0, navigation)
        html = html[:last] + html[html.rindex("</div>", 0, navigation):]
        block = (f'{self.LAST_ITEM}<div class="news-item"><div class="date"><span>15.03.2025</span>'
                 f'<span class="d-none">08:00</span></div><div class="title">{category}</div>'
                 f'<h2 class="mainline"><a href="news-service/meldung/{slug}">{title}</a></h2>'
                 f'</div></div>\n')
        first = html.index(self.LAST_ITEM)
        html = html[:first] + block + html[first:]
        detail_dir = page.parent / "meldung"
        detail = (detail_dir / f"{self.TEMPLATE}.html").read_text(encoding="utf-8")
        detail = re.sub(r"<h1>.*?</h1>", lambda _: f"<h1>{title}</h1>", detail, flags=re.S)
        detail = re.sub(r'<div class="news-text">.*?</div>',
                        lambda _: f'<div class="news-text"><p>{text}</p></div>', detail, flags=re.S)
        (detail_dir / f"{slug}.html").write_text(detail, encoding="utf-8")
        page.write_text(html, encoding="utf-8")

    def told_titles(self) -> list[list[str]]:
        """Per push message, the titles of the new and changed notices it tells of."""
        return [[n["title"] for n in p["json"]["notices"] if n["kind"] != "withdrawn"]
                for p in PushNoticesTest.pushes(self)]

    def check_by_hand(self, window: int) -> int:
        return PushNoticesTest.check_by_hand(self, window)

    def quiet_heartbeats(self, count: int = 2) -> None:
        PushNoticesTest.quiet_heartbeats(self, count)

    def events_after(self, mark: int, prefix: str) -> list[str]:
        return [e for e in self.events()[mark:] if e.startswith(prefix)]


class NoticeFilterTest(PublishingSite, ProgramTestCase):
    """A filter in the registry: of two new notices only the one that matches (typed with "ae"
    for "ä") is announced, shown and pushed; the other is stored and archived all the same.

    This class serves its own copy of the fixture site, since it publishes notices."""

    MATCHING = "Zusätzliche Fähre nach Harnsand am Sonntag"
    OTHER = "Fundsachen aus dem März"

    @classmethod
    def addresses(cls) -> dict[str, str]:
        return {**super().addresses(), "FilterInclude": "zusaetzliche faehre\r\nSonderfahrt",
                "FilterExclude": "Fundsachen"}

    def test_only_the_matching_notice_is_told(self):
        self.wait_check(r"CHECK_DONE reason=startup count=12 changed=True filtered=0 fingerprint=\S+$")
        window = self.show_by_tray_click()
        self.publish("fundsachen-maerz", "Service", self.OTHER, "Eine Sonderfahrt-Brille wurde gefunden.")
        self.publish("zusatzfaehre-sonntag", "Fahrplanänderungen", self.MATCHING,
                     "Am Sonntag fährt um 10:00 Uhr eine zusätzliche Fähre.")

        mark = self.check_by_hand(window)
        self.wait_check(r"CHECK_DONE reason=manual count=12 changed=True filtered=1 fingerprint=\S+$", mark)
        self.wait_event(r"NOTIFY_NEW_NOTICES count=1$", mark, ACTION_TIMEOUT)
        self.wait_event(r"PUSH_SENT event=notices status=200$", mark, ACTION_TIMEOUT)
        self.wait_event(r"SPEECH_FAILED ", mark, ACTION_TIMEOUT)
        self.quiet_heartbeats()
        self.assertEqual(self.told_titles(), [[self.MATCHING]], "one message, of the matching notice")
        pushed = PushNoticesTest.pushes(self)[0]["json"]
        self.assertNotIn(self.OTHER, json.dumps(pushed, ensure_ascii=False))
        # One announcement (the reminder comes 30 s later), and the icon blinks.
        self.assertEqual(len(self.events_after(mark, "SPEECH_FAILED ")), 1)
        self.assertGreater(len(set(self.tray_icon_pictures())), 1, "the tray icon does not blink")
        # The other notice is stored and archived like any other.
        titles = [i["title"] for i in state_document(self.sandbox)["items"]]
        self.assertEqual(titles[:2], [self.MATCHING, self.OTHER])
        self.assertIn(self.OTHER, [i["title"] for i in archive_lines(self.sandbox)[-1]["items"]])
        wait_until(lambda: self.MATCHING in self.notice_text(window), ACTION_TIMEOUT,
                   "the new notice in the main window")
        self.assertIn(self.OTHER, self.notice_text(window))


class QuietHoursTest(PublishingSite, ProgramTestCase):
    """A quiet time set around the program's current time (read off its own log) holds the
    announcement of a new notice, and, with QuietHoursHoldPush, its push message; both come when
    the quiet time ends, a minute or two later, while the icon blinks throughout.

    This class serves its own copy of the fixture site, since it publishes notices."""

    settings = {"QuietHoursHoldPush": 1}
    TITLE = "Linie Quarnsiel – Harnsand: Zusatzfahrten am Sonntag"

    def program_clock(self) -> tuple[int, int]:
        """(minute of the day, second) of the program's local time, from its last log entry."""
        text = log_path(self.sandbox).read_text(encoding="utf-8", errors="replace")
        stamp = re.findall(r"^\d{4}-\d\d-\d\d (\d\d):(\d\d):(\d\d) ", text, flags=re.M)[-1]
        return int(stamp[0]) * 60 + int(stamp[1]), int(stamp[2])

    def test_announcement_and_push_wait_for_the_end(self):
        self.wait_check(r"CHECK_DONE reason=startup ")
        window = self.show_by_tray_click()
        minute, second = self.program_clock()
        end = (minute + (1 if second < 30 else 2)) % 1440
        clock = lambda m: f"{(m % 1440) // 60:02d}:{m % 60:02d}"
        self.set_program_values({"QuietHoursStart": clock(minute - 1), "QuietHoursEnd": clock(end)})
        self.publish("zusatzfahrten-sonntag", "Fahrplanänderungen", self.TITLE, "Zusätzlich um 10 Uhr.")
        before = len(PushNoticesTest.pushes(self))

        mark = self.check_by_hand(window)
        self.wait_check(r"CHECK_DONE reason=manual count=12 changed=True ", mark)
        self.wait_event(rf"QUIET_HOURS_HOLD what=announcement count=1 until={clock(end)}$", mark,
                        ACTION_TIMEOUT)
        self.wait_event(rf"QUIET_HOURS_HOLD what=push event=notices until={clock(end)}$", mark,
                        ACTION_TIMEOUT)
        self.wait_event(r"NOTIFY_NEW_NOTICES count=1$", mark, ACTION_TIMEOUT)
        self.assertGreater(len(set(self.tray_icon_pictures())), 1, "the tray icon does not blink")
        self.assertEqual(len(PushNoticesTest.pushes(self)), before, "pushed during the quiet time")

        index, _ = self.wait_event(r"QUIET_HOURS_END announced=True count=1 pushes=1$", mark,
                                   150, unless=r"SPEECH_FAILED ")
        self.wait_event(r"SPEECH_FAILED ", index, ACTION_TIMEOUT)
        self.wait_event(r"PUSH_SENT event=notices status=200$", index, ACTION_TIMEOUT)
        self.assertEqual(self.told_titles()[before:], [[self.TITLE]])
        self.assertFalse(self.events_after(mark, "SOUND_REMINDER_TICK"), "a reminder in the quiet time")
        self.assertTrue(self.program.running())


class PushNtfyTest(PublishingSite, InfoWindowUser, TrayMenuUser, ProgramTestCase):
    """The phone through a protected, self-hosted ntfy: "PushUrl" names a user and password and a
    topic below a path of the class's own fixture server, where an ntfy-like receiver takes only
    those credentials or the access token. A new notice on the full page of twelve pushes the last
    one onto the next page: one message tells the new notice, with its text, a high priority and
    its button, and nothing of a withdrawal. "--push-test" with a wrong token is refused; the right
    "PushToken" then goes as a bearer token. Neither credential nor the topic shows in the log or
    the error report.

    This class serves its own copy of the fixture site, since it publishes notices."""

    PREFIX = "/ntfy/"
    TOPIC = "quarn-7c1d9e4b-alarm"
    USER = "faehre"
    PASSWORD = "Geh:eim 9%ä"
    TOKEN = "tk_4f2a9c7e1b3d5f60"
    WRONG_TOKEN = "tk_0815falsch4711"

    @classmethod
    def basic(cls) -> str:
        return "Basic " + base64.b64encode(f"{cls.USER}:{cls.PASSWORD}".encode()).decode()

    @classmethod
    def secrets(cls) -> list[str]:
        password_in_url = urllib.parse.quote(cls.PASSWORD, safe="")
        return [cls.PASSWORD, password_in_url, "Geh:eim", password_in_url[:9], cls.TOKEN,
                cls.WRONG_TOKEN, cls.TOPIC, cls.basic().split()[1]]

    @classmethod
    def addresses(cls) -> dict[str, str]:
        password = urllib.parse.quote(cls.PASSWORD, safe="")
        return {**super().addresses(), "PushFormat": "ntfy",
                "PushUrl": f"http://{cls.USER}:{password}@127.0.0.1:{cls.port}{cls.PREFIX}{cls.TOPIC}"}

    def receiver(self, method: str, path: str, body: dict | None = None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                         method=method)
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.loads(answer.read())

    def received(self) -> list[dict]:
        """What was published to the ntfy-like receiver's root, in order: {"status", "authorization",
        "json"} (the program's polls of the acknowledgement topic left out)."""
        found = []
        for entry in self.receiver("GET", f"/__ntfy/log?prefix={self.PREFIX}"):
            if entry["method"] not in ("POST", "PUT") or entry["target"].split("?")[0] != self.PREFIX:
                continue
            headers = {name.lower(): value for name, value in entry["headers"]}
            found.append({"status": entry["status"], "path": entry["target"],
                          "authorization": headers.get("authorization"),
                          "json": json.loads(base64.b64decode(entry["body_base64"]))})
        return found

    def wait_received(self, count: int, what: str) -> list[dict]:
        return wait_until(lambda: len(self.received()) >= count and self.received(), ACTION_TIMEOUT,
                          what, detail=lambda: f"{self.received()}\n{log_tail(self.sandbox)}")

    def test_1_a_new_notice_pushes_the_last_one_off_the_page_and_nothing_is_withdrawn(self):
        self.receiver("POST", "/__ntfy/config", {"prefix": self.PREFIX, "user": self.USER,
                                                 "password": self.PASSWORD, "token": self.TOKEN})
        self.wait_check(r"CHECK_DONE reason=startup count=12 changed=True ")
        window = self.show_by_tray_click()
        stored = state_document(self.sandbox)["items"]
        # The page's last notice, as publishing takes it off the page.
        page = (self.site / "news-service" / "aktuelle-meldungen.html").read_text(encoding="utf-8")
        navigation = page.index('<div class="ajax-navigation')
        last_block = page[page.rindex(self.LAST_ITEM, 0, navigation):navigation]
        last_href = re.search(r'<a href="(news-service/meldung/[^"]+)"', last_block).group(1)
        title = "Linie Quarnsiel – Harnsand: Abfahrt 07:15 entfällt"
        text = "Die Abfahrt um 07:15 Uhr ab Quarnsiel entfällt heute wegen Sturm. Ersatz um 08:00 Uhr."
        self.publish("abfahrt-0715-entfaellt", "Fahrplanänderungen", title, text)

        mark = self.check_by_hand(window)
        self.wait_check(r"CHECK_DONE reason=manual count=12 changed=True ", mark)
        self.wait_event(r"PUSH_SENT event=notices status=200$", mark, ACTION_TIMEOUT)
        self.quiet_heartbeats()
        items = state_document(self.sandbox)["items"]
        [gone] = [i for i in stored if i["url"] not in {i["url"] for i in items}]
        self.assertTrue(gone["url"].endswith(last_href), "the page's last notice moved on")
        self.assertIn(title, [i["title"] for i in items])
        [push] = self.received()
        self.assertEqual((push["status"], push["path"], push["authorization"]),
                         (200, self.PREFIX, self.basic()), "posted to the server below its path")
        body = push["json"]
        self.assertEqual(body["topic"], self.TOPIC)
        self.assertEqual(body["title"], "Neue QUARN-Meldung")
        self.assertEqual(body["priority"], 4)
        url = next(i["url"] for i in items if i["title"] == title)
        self.assertEqual(body["actions"][0], {"action": "view", "label": "Meldung öffnen", "url": url,
                                              "clear": False})
        # Beside it the button that acknowledges on the phone.
        self.assertEqual([a["label"] for a in body["actions"]], ["Meldung öffnen", "Gelesen"])
        self.assertIn(f"Neu: {title}", body["message"])
        self.assertIn("Die Abfahrt um 07:15 Uhr ab Quarnsiel entfällt heute", body["message"])
        self.assertNotIn("Zurückgezogen", body["message"])
        self.assertNotIn(gone["title"], body["message"])

    def test_2_a_wrong_token_is_refused_and_the_right_one_goes_as_a_bearer_token(self):
        before = len(self.received())
        self.set_program_values({"PushToken": self.WRONG_TOKEN})
        text = PushNoticesTest.push_test(self, 1)
        self.assertTrue(text.startswith("Testnachricht konnte nicht gesendet werden: HTTP-Status 401"),
                        text)
        self.assertIn("unverschlüsselt", text)
        for secret in self.secrets():
            self.assertNotIn(secret, text)
        [refused] = self.received()[before:]
        self.assertEqual((refused["status"], refused["authorization"]),
                         (401, f"Bearer {self.WRONG_TOKEN}"), "the token wins over the password")

        self.set_program_values({"PushToken": self.TOKEN})
        window = self.show_by_tray_click()
        title = "Fundsachen aus dem März"
        self.publish("fundsachen-maerz", "Service", title, "Eine Brille wurde gefunden.")
        mark = self.check_by_hand(window)
        self.wait_check(r"CHECK_DONE reason=manual count=12 changed=True ", mark)
        self.wait_event(r"PUSH_SENT event=notices status=200$", mark, ACTION_TIMEOUT)
        sent = self.wait_received(before + 2, "the notice message")[-1]
        self.assertEqual((sent["status"], sent["authorization"]), (200, f"Bearer {self.TOKEN}"))
        self.assertEqual(sent["json"]["title"], "Neue QUARN-Meldung")
        self.assertIn(title, sent["json"]["message"])

    def test_3_no_credential_and_no_topic_in_the_log_or_the_error_report(self):
        mark = len(self.events())
        self.choose("Fehler melden")
        box = self.find_box("Fehler melden")
        self.sandbox.driver("press-messagebox-button", str(box), str(IDYES))
        _, match = self.wait_event(r"ERROR_REPORT_EMAIL file=(.+)$", mark, ACTION_TIMEOUT)
        box = self.find_box("Fehler melden")
        self.sandbox.driver("press-messagebox-button", str(box), str(IDOK))
        eml = self.sandbox.data_dir / match.group(1).rsplit("\\", 1)[-1]
        message = email.message_from_bytes(eml.read_bytes(), policy=email.policy.default)
        attachments = {part.get_filename(): part.get_content() for part in message.iter_attachments()}
        texts = {name: content.decode("utf-8") if isinstance(content, bytes) else content
                 for name, content in attachments.items()}
        texts["the e-mail file"] = eml.read_bytes().decode("utf-8", errors="replace")
        texts["the log"] = log_path(self.sandbox).read_text(encoding="utf-8")
        self.assertEqual(len([e for e in self.events() if e.startswith("PUSH_SENT event=notices")]), 2)
        for name, text in texts.items():
            for secret in self.secrets():
                self.assertNotIn(secret, text, name)
        report = json.loads(texts["quarn-faehre-tray-lite-registry-report.json"])

        def values(node, name):
            if isinstance(node, dict):
                for key, value in node.items():
                    if key == name:
                        yield value
                    yield from values(value, name)
            elif isinstance(node, list):
                for value in node:
                    yield from values(value, name)

        self.assertEqual(set(values(report, "PushToken")), {"(verborgen)"})
        self.assertEqual(set(values(report, "PushUrl")), {f"http://127.0.0.1:{self.port}"})



class PhoneAckUser:
    """The phone's side of "Gelesen" against the class's own fixture server: an ntfy-like receiver
    with an access token below a path, what reached it, and a tap on a message's button exactly as
    the phone's app sends it (the action's method, address, headers and body)."""

    PREFIX = "/ntfy/"
    TOPIC = "quarn-5e0b7a-meldungen"
    TOKEN = "tk_7d3f0a9c1e5b2468"

    @classmethod
    def addresses(cls) -> dict[str, str]:
        return {**super().addresses(), "PushFormat": "ntfy",
                "PushUrl": f"http://127.0.0.1:{cls.port}{cls.PREFIX}{cls.TOPIC}", "PushToken": cls.TOKEN}

    def mount_receiver(self, old: bool = False) -> None:
        """Mounts the receiver afresh (its messages and record emptied); `old`: one before ntfy 2.16."""
        PushNtfyTest.receiver(self, "POST", "/__ntfy/config", {"prefix": self.PREFIX, "token": self.TOKEN,
                                                               "old": old})

    def seen(self) -> list[dict]:
        """Every request that reached the receiver, in order: {"method", "path", "authorization",
        "status", "body", "answer" (parsed when it is JSON)}."""
        found = []
        for entry in PushNtfyTest.receiver(self, "GET", f"/__ntfy/log?prefix={self.PREFIX}"):
            headers = {name.lower(): value for name, value in entry["headers"]}
            try:
                answer = json.loads(entry["answer"])
            except ValueError:
                answer = entry["answer"]
            found.append({"method": entry["method"], "path": entry["target"],
                          "authorization": headers.get("authorization"), "status": entry["status"],
                          "body": base64.b64decode(entry["body_base64"]).decode("utf-8", "replace"),
                          "answer": answer})
        return found

    def published(self) -> list[dict]:
        """The notices messages the receiver took, as it keeps them."""
        return [s["answer"] for s in self.seen()
                if s["method"] == "POST" and s["path"] == self.PREFIX and s["status"] == 200]

    def clears(self) -> list[dict]:
        return [s for s in self.seen() if s["method"] == "PUT" and s["path"].endswith("/clear")]

    @staticmethod
    def tap(action: dict) -> int:
        """The button tapped: the request the phone's app sends for an "http" action."""
        request = urllib.request.Request(action["url"], data=action.get("body", "").encode("utf-8"),
                                         method=action.get("method", "POST"),
                                         headers=action.get("headers", {}))
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status

    def change_by_hand(self, window: int, slug: str, title: str) -> tuple[int, str]:
        """Publishes a notice, finds it with "Jetzt prüfen" and waits for its message; returns the
        log mark before the check and the new list's fingerprint."""
        self.publish(slug, "Fahrplanänderungen", title, f"{title}. Ersatz um 08:00 Uhr.")
        mark = self.check_by_hand(window)
        self.wait_check(r"CHECK_DONE reason=manual count=12 changed=True ", mark)
        self.wait_event(r"PUSH_SENT event=notices status=200$", mark, ACTION_TIMEOUT)
        return mark, state_document(self.sandbox)["fingerprint"]

    def hide(self, window: int) -> None:
        mark = len(self.events())
        self.post(window, WM_CLOSE)
        self.wait_event(r"HIDE_WINDOW$", mark, ACTION_TIMEOUT)
        wait_until(lambda: not self.is_shown(window), ACTION_TIMEOUT, "the window to hide",
                   interval=0.2)

    def timed_events(self) -> list[tuple[float, str]]:
        """The log's entries as log_events gives them, each with its time stamp (seconds)."""
        text = log_path(self.sandbox).read_text(encoding="utf-8", errors="replace")
        found = []
        for line in text.splitlines():
            match = LOG_LINE.match(line)
            if match:
                stamp = time.mktime(time.strptime(line[:19], "%Y-%m-%d %H:%M:%S"))
                found.append((stamp, match.group(1)))
        return found


def ack_topic_of(secret: str) -> str:
    """The acknowledgement topic the program names after its secret."""
    return "quarn-ack-" + hashlib.sha256(f"quarn ack topic\n{secret}".encode()).hexdigest()[:40]


class PhoneAckTest(PhoneAckUser, PublishingSite, InfoWindowUser, TrayMenuUser, ProgramTestCase):
    """"Gelesen" on the phone silences the PC: with sound on and an ntfy receiver that takes an
    access token below a path, a new notice is pushed with the "Gelesen" button to a topic named
    after a secret the program makes itself (none is set before). The test taps the button as the
    phone does while the icon blinks and the reminders run; within a poll period the program logs
    PHONE_ACKNOWLEDGED, the icon stands still, no reminder follows and no window opens. The secret
    and its topic show neither in the log nor in the error report.

    This class serves its own copy of the fixture site, since it publishes notices."""

    settings = {"SoundEnabled": 1}
    # The first poll comes a minute after the change; the answer may take a moment more.
    ACK_TIMEOUT = 100

    def test_1_gelesen_on_the_phone_silences_the_pc(self):
        self.mount_receiver()
        self.wait_check(r"CHECK_DONE reason=startup count=12 changed=True ")
        self.assertIsNone(self.sandbox.reg_query("PushAckSecret"), "a secret before any message needed one")
        window = self.show_by_tray_click()
        title = "Linie Quarnsiel – Harnsand: Abfahrt 07:15 entfällt"
        mark, fingerprint = self.change_by_hand(window, "abfahrt-0715-entfaellt", title)
        self.hide(window)

        kind, secret = self.sandbox.reg_query("PushAckSecret") or ("(none)", "")
        self.assertEqual(kind, "REG_SZ")
        self.assertRegex(secret, r"^[0-9a-f]{64}$")
        ack_topic = ack_topic_of(secret)
        [message] = self.published()
        self.assertEqual(message["sequence_id"], f"quarn-{fingerprint[:32]}")
        self.assertIn(title, message["message"])
        buttons = [{k: v for k, v in a.items() if k != "id"} for a in message["actions"]]
        self.assertEqual(buttons[-1], {"action": "http", "label": "Gelesen",
                                       "url": f"http://127.0.0.1:{self.port}{self.PREFIX}{ack_topic}",
                                       "method": "POST", "headers": {"Authorization": f"Bearer {self.TOKEN}"},
                                       "body": f"ack {fingerprint}", "clear": True})
        self.assertGreater(len(set(self.tray_icon_pictures())), 1, "the tray icon does not blink")

        # Away from the PC, the user taps "Gelesen".
        self.assertEqual(self.tap(message["actions"][-1]), 200)
        index, _ = self.wait_event(rf"PHONE_ACKNOWLEDGED fingerprint={fingerprint}$", mark, self.ACK_TIMEOUT,
                                   unless=r"SHOW_WINDOW ")
        polls = [s for s in self.seen() if s["method"] == "GET"]
        self.assertTrue(polls, "no poll reached the receiver")
        for poll in polls:
            self.assertTrue(poll["path"].startswith(f"{self.PREFIX}{ack_topic}/json?poll=1&since="), poll)
            self.assertEqual((poll["status"], poll["authorization"]), (200, f"Bearer {self.TOKEN}"))
        self.assertEqual(state_document(self.sandbox)["acknowledged_fingerprint"], fingerprint)
        self.quiet_heartbeats(1)
        self.assertEqual(len(set(self.tray_icon_pictures())), 1, "the tray icon still blinks")
        self.assertFalse(self.is_shown(window), "the phone's acknowledgement opened the window")

        # The reminders had begun; the next one was due (by the log's own clock) a growing interval
        # after the last, and it does not come.
        timed = self.timed_events()
        ticks = [(stamp, event) for stamp, event in timed[mark:index] if event.startswith("SOUND_REMINDER_TICK ")]
        self.assertTrue(ticks, "no reminder before the acknowledgement: nothing was silenced")
        last_stamp, last_tick = ticks[-1]
        delay = float(re.search(r"delay_seconds=([\d.]+)$", last_tick).group(1))
        due_in = last_stamp + delay * 1.5 - timed[index][0]
        time.sleep(max(0.0, min(due_in, 70.0)) + 5)
        after = self.events()[index + 1:]
        self.assertFalse([e for e in after if e.startswith(("SOUND_REMINDER_TICK", "SPEECH_"))], after)
        # The tap took the phone's notification away: the PC sends no clear for it.
        self.assertFalse([c for c in self.clears() if fingerprint[:32] in c["path"]])
        self.assertTrue(self.program.running())

    def test_2_the_secret_and_its_topic_show_nowhere(self):
        secret = self.sandbox.reg_query("PushAckSecret")[1]
        hidden = [secret, ack_topic_of(secret), self.TOKEN, self.TOPIC]
        mark = len(self.events())
        self.choose("Fehler melden")
        box = self.find_box("Fehler melden")
        self.sandbox.driver("press-messagebox-button", str(box), str(IDYES))
        _, match = self.wait_event(r"ERROR_REPORT_EMAIL file=(.+)$", mark, ACTION_TIMEOUT)
        box = self.find_box("Fehler melden")
        self.sandbox.driver("press-messagebox-button", str(box), str(IDOK))
        eml = self.sandbox.data_dir / match.group(1).rsplit("\\", 1)[-1]
        message = email.message_from_bytes(eml.read_bytes(), policy=email.policy.default)
        texts = {part.get_filename(): part.get_content() for part in message.iter_attachments()}
        texts = {name: content.decode("utf-8") if isinstance(content, bytes) else content
                 for name, content in texts.items()}
        texts["the e-mail file"] = eml.read_bytes().decode("utf-8", errors="replace")
        texts["the log"] = log_path(self.sandbox).read_text(encoding="utf-8")
        self.assertIn("PHONE_ACKNOWLEDGED", texts["the log"])
        for name, text in texts.items():
            for value in hidden:
                self.assertNotIn(value, text, name)
        report = json.loads(texts["quarn-faehre-tray-lite-registry-report.json"])
        self.assertEqual(report["values"]["PushAckSecret"], "(verborgen)")
        self.assertEqual(report["values"]["PushToken"], "(verborgen)")


class PhoneAckClearTest(PhoneAckUser, PublishingSite, ProgramTestCase):
    """Acknowledging at the PC takes the phone's notification back: a change is pushed with its
    sequence id, and opening the main window with a left click on the icon sends the clear request
    for it, with the access token. An ntfy server before 2.16 refuses it; that is logged once, and
    the next acknowledgement asks it no more.

    This class serves its own copy of the fixture site, since it publishes notices."""

    def test_1_opening_the_window_clears_the_notification_on_the_phone(self):
        self.mount_receiver()
        self.wait_check(r"CHECK_DONE reason=startup count=12 changed=True ")
        window = self.show_by_tray_click()
        _, fingerprint = self.change_by_hand(window, "abfahrt-0715-entfaellt",
                                             "Linie Quarnsiel – Harnsand: Abfahrt 07:15 entfällt")
        self.assertEqual(self.published()[-1]["sequence_id"], f"quarn-{fingerprint[:32]}")
        self.hide(window)
        mark = len(self.events())
        self.show_by_tray_click()
        self.wait_event(r"PUSH_CLEARED status=200$", mark, ACTION_TIMEOUT)
        path = f"{self.PREFIX}{self.TOPIC}/quarn-{fingerprint[:32]}/clear"
        [clear] = [c for c in self.clears() if c["path"] == path]
        self.assertEqual((clear["status"], clear["authorization"]), (200, f"Bearer {self.TOKEN}"))
        self.assertEqual((clear["answer"]["event"], clear["answer"]["sequence_id"]),
                         ("message_clear", f"quarn-{fingerprint[:32]}"))

    def test_2_an_older_server_refuses_the_clear_once(self):
        self.mount_receiver(old=True)
        window = self.main_window()
        first = len(self.events())
        for slug, title in (("zusatzfahrt-sonntag", "Zusätzliche Fähre nach Harnsand am Sonntag"),
                            ("fundsachen-maerz", "Fundsachen aus dem März")):
            _, fingerprint = self.change_by_hand(window, slug, title)
            self.assertNotIn("sequence_id", self.published()[-1], "an older server keeps no sequence id")
            self.hide(window)
            mark = len(self.events())
            window = self.show_by_tray_click()
            if slug == "zusatzfahrt-sonntag":
                self.wait_event(rf"PUSH_CLEAR_UNSUPPORTED status=404 server=http://127.0.0.1:{self.port}$",
                                mark, ACTION_TIMEOUT)
        self.quiet_heartbeats()
        self.assertEqual([e for e in self.events()[first:] if e.startswith("PUSH_CLEAR")],
                         [f"PUSH_CLEAR_UNSUPPORTED status=404 server=http://127.0.0.1:{self.port}"])
        [refused] = self.clears()
        self.assertEqual((refused["status"], refused["authorization"]), (404, f"Bearer {self.TOKEN}"))
        self.assertNotIn(fingerprint[:32], refused["path"], "the second acknowledgement asked again")


def main() -> int:
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, type=Path)
    parser.add_argument("--driver", required=True, type=Path)
    parser.add_argument("--fake-setup", required=True, type=Path)
    parser.add_argument("--fixture-state", required=True, type=Path)
    parser.add_argument("--fixtures", required=True, type=Path)
    parser.add_argument("--base-prefix", required=True, type=Path)
    parser.add_argument("--work", required=True, type=Path)
    ARGS, rest = parser.parse_known_args()
    for name in ("exe", "driver", "fake_setup", "fixture_state", "fixtures", "base_prefix", "work"):
        setattr(ARGS, name, getattr(ARGS, name).resolve())
    try:
        program = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
    finally:
        Display.stop()
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
