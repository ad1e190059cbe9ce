#!/usr/bin/env python3
"""Footprint of the release program under Wine beside a minimal program doing the same platform work.

    bench/footprint.py [--exe build/windows/QUARNDavodeTrayLite.exe] [--work build/footprint]
                       [--idle-seconds 60] [--runs 1] [--starts 7] [--count-requests SECONDS]
                       [--json FILE] [--keep-smaps FOLDER]

The program (the optimized, stripped exe of the `windows` preset) starts in a Wine prefix of this
benchmark's own, watching the sample ferry site that tests/fixtures/fixture_server.py serves on
127.0.0.1 (every configured address points there, so no request leaves the machine). After its
start-up check the alert is acknowledged with a left click on the tray icon (WM_TRAYICON posted to the
tray window, as the shell reports it), and the main window that opens is hidden again with WM_CLOSE.
The minimal program (bench/footprint_minimal_win32.c, plain C built here with the MinGW C compiler
and the program's own manifest, so no C++ runtime is in the floor) does the same platform work: a
hidden main window with the same kinds of child controls, one tray icon, the 100/700/2000 ms
repeating timers, one WinHTTP GET of the list page, one SAPI voice asked to speak and a scheduler
thread that stays waiting (as the program's does); and every 2 s
the heartbeat's work: the icon sent to the shell again (NIM_MODIFY), its position asked for
(Shell_NotifyIconGetRect) and a runtime record of the program's keys and layout written through a
temporary file and a rename (not forced to the disk), in a folder of its own beside the program's
data folder.

Each start gets a fresh wineserver whose desktop process is already up (a small helper window
brings it up first) and whose service processes have gone quiet, so both pay the same for Wine
itself. Start times still vary with the load of the machine: compare medians of many starts. Figures:

  start to tray icon   from the Unix start of `wine EXE` until the icon is added: for the program
                       the runtime document saying tray_icon_registered (written right after the
                       shell accepted the icon), for the minimal program its ready file's "tray"
                       line; both polled every 5 ms
  private memory       the resident anonymous memory of the Windows process (its Linux process, which
                       Wine runs the exe in): "Anonymous" of /proc/PID/smaps_rollup at the end of
                       the idle time. That is memory no file backs (heaps, stacks, written data,
                       and an image Wine had to read rather than map), what Windows counts as
                       private bytes. The unique set size (Private_Clean + Private_Dirty) is
                       printed with its ratio too, but read it with care: it also counts clean
                       file pages that no other process happens to map at that moment (the
                       program's own 2.4 MB image, which Wine maps from the file, and Wine's
                       libraries), so it changes with the size of the executable and with what
                       else runs on the machine.
  idle CPU             user + system time of the process (all its threads) and of the prefix's
                       wineserver over --idle-seconds, with nothing else running in the prefix

  requests             with --count-requests SECONDS, one more run each side under a wineserver
                       that traces every request (-d1): the requests of the measured process and
                       of the prefix's other processes (the desktop process answers the tray
                       calls) over SECONDS idle seconds, per 2 s heartbeat period, and the
                       process's own by name. These counts do not depend on the machine's load as
                       CPU seconds do (only the wake-ups that come late do), so they show where
                       the work goes; the tracing slows the server, so these runs measure nothing
                       else.

With --runs N the medians of N alternating runs are printed. Standard library only; needs wine,
wineserver, Xvfb (when no DISPLAY is set), x86_64-w64-mingw32-gcc-posix, -g++-posix (for the e2e
driver) and -windres.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
REG_PATH = r"Software\QUARN Rozava Razu"
DATA_FOLDER = "QUARNDavodeTrayLite"
LOG_FILE = "quarn-faehre-tray-lite.log"
RUNTIME_FILE = "quarn-faehre-tray-lite-runtime.json"
LIST_PATH = "/news-service/aktuelle-meldungen"
APP_NAME = "QUARN Rudad Evuro Lite"
TRAY_CLASS_PREFIX = "QUARNDavodeTrayLiteWindow"
WM_CLOSE = 0x0010
WM_TRAYICON = 0x0400 + 20
WM_LBUTTONUP = 0x0202
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE_POLL = 0.005
START_TIMEOUT = 60
ACTION_TIMEOUT = 45
# The program checks one second after its start and looks for updates after five; the idle time
# begins once both are behind it and the last action has settled.
SETTLE_AFTER_START = 8.0
SETTLE_AFTER_ACTION = 3.0
CC = "x86_64-w64-mingw32-gcc-posix"
CXX = "x86_64-w64-mingw32-g++-posix"
WINDRES = "x86_64-w64-mingw32-windres"
DEFINES = ["-municode", "-static", "-DUNICODE", "-D_UNICODE", "-DWIN32_LEAN_AND_MEAN", "-DNOMINMAX",
           "-D_WIN32_WINNT=0x0A00"]
CXX_FLAGS = ["-std=c++20", "-O2", "-s", *DEFINES]
C_FLAGS = ["-std=c11", "-O2", "-s", *DEFINES]


def log(text: str) -> None:
    print(text, file=sys.stderr, flush=True)


def wine_path(path: Path) -> str:
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def wait_until(predicate, timeout: float, what: str, interval: float = 0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise RuntimeError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def newer(target: Path, *sources: Path) -> bool:
    return not target.exists() or any(s.stat().st_mtime > target.stat().st_mtime for s in sources)


class Bench:
    def __init__(self, args: argparse.Namespace):
        self.args = args
        self.work = Path(args.work).resolve()
        self.work.mkdir(parents=True, exist_ok=True)
        self.prefix = self.work / "wineprefix"
        self.out = self.work / "out"
        self.out.mkdir(exist_ok=True)
        self.local = self.work / "profile" / "Local"
        self.roaming = self.work / "profile" / "Roaming"
        self.data_dir = self.local / DATA_FOLDER
        self.fixture_state = self.work / "fixture-server"
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.xvfb: subprocess.Popen | None = None
        self.counter = 0
        self.port = 0
        # Set for the traced runs of --count-requests.
        self.trace_path: Path | None = None
        self.traced_server: subprocess.Popen | None = None

    # Building.

    def build_helpers(self) -> None:
        """The minimal program (with the program's manifest, so that it loads the same common
        controls) and the e2e driver, which posts the window messages."""
        minimal_src = REPO / "bench" / "footprint_minimal_win32.c"
        manifest = REPO / "src" / "app" / "resources" / "QUARNDavodeTrayLite.manifest"
        self.minimal = self.work / "footprint_minimal.exe"
        if newer(self.minimal, minimal_src, manifest, Path(__file__)):
            rc = self.work / "footprint_minimal.rc"
            rc.write_text(f'1 24 "{manifest}"\n')
            res = self.work / "footprint_minimal_res.o"
            subprocess.run([WINDRES, str(rc), "-O", "coff", "-o", str(res)], check=True)
            subprocess.run([CC, *C_FLAGS, "-mwindows", str(minimal_src), str(res), "-o",
                            str(self.minimal), "-lwinhttp", "-lole32", "-lcomctl32", "-lshell32",
                            "-luuid"], check=True)
        driver_src = REPO / "tests" / "e2e" / "e2e_driver_win32.cpp"
        self.driver_exe = self.work / "footprint_driver.exe"
        if newer(self.driver_exe, driver_src):
            subprocess.run([CXX, *CXX_FLAGS, str(driver_src), "-o", str(self.driver_exe),
                            "-luser32", "-lversion"], check=True)

    # The environment: display, fixture site, prefix.

    def ensure_display(self) -> None:
        if os.environ.get("DISPLAY"):
            return
        with tempfile.TemporaryFile() as display_file:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(display_file.fileno()), "-screen", "0", "1280x800x24",
                 "-nolisten", "tcp"], pass_fds=(display_file.fileno(),),
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

            def number():
                display_file.seek(0)
                return display_file.read().decode().strip()

            display = ":" + wait_until(number, 20, "Xvfb to report its display")
        os.environ["DISPLAY"] = display
        self.env["DISPLAY"] = display

    def start_fixture_server(self) -> None:
        server = REPO / "tests" / "fixtures" / "fixture_server.py"
        subprocess.run([sys.executable, str(server), "--stop", "--state-dir", str(self.fixture_state)],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.fixture_state, ignore_errors=True)
        subprocess.run([sys.executable, str(server), "--daemon", "--root",
                        str(REPO / "tests" / "fixtures" / "site"), "--state-dir",
                        str(self.fixture_state)], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        self.port = int((self.fixture_state / "port").read_text().strip())

    def stop_fixture_server(self) -> None:
        server = REPO / "tests" / "fixtures" / "fixture_server.py"
        subprocess.run([sys.executable, str(server), "--stop", "--state-dir", str(self.fixture_state)],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=30)

    def list_url(self) -> str:
        return f"http://127.0.0.1:{self.port}{LIST_PATH}"

    def addresses(self) -> dict[str, str]:
        base = f"http://127.0.0.1:{self.port}"
        site = f"{base}/site/"
        return {"BaseUrl": base, "ListUrl": self.list_url(), "WebsiteBaseUrl": site,
                "VersionUrl": site + "versionen.html", "HelpUrl": site + "hilfe.html",
                "SetupUrl": site + "downloads/QUARNDavodeSetup.exe",
                "UpdateManifestUrl": site + "update.json", "StatsUrl": site + "QUARNDavode.txt",
                "SupportEmail": "support@127.0.0.1", "LicenseUrl": f"{base}/licence"}

    def run_quietly(self, command: list[str], timeout: float) -> subprocess.CompletedProcess:
        """Output to files: Wine's helper processes inherit it and would keep a pipe open."""
        self.counter += 1
        out_path = self.out / f"{self.counter:03d}.out"
        with open(out_path, "wb") as out:
            result = subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, timeout=timeout)
        result.stdout = out_path.read_text(errors="replace")
        return result

    def prepare_prefix(self) -> None:
        subprocess.run([str(REPO / "scripts" / "wine-prefix.sh"), str(self.prefix)], check=True,
                       env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        for folder in (self.local, self.roaming):
            folder.mkdir(parents=True, exist_ok=True)
        folders = {"Local AppData": wine_path(self.local), "AppData": wine_path(self.roaming)}
        explorer = r"Software\Microsoft\Windows\CurrentVersion\Explorer"
        program: dict[str, str | int] = dict(self.addresses())
        program["IntervalMinutes"] = 600  # no scheduled check during a run
        keys = {
            "Volatile Environment": {"LOCALAPPDATA": wine_path(self.local),
                                     "APPDATA": wine_path(self.roaming)},
            explorer + r"\User Shell Folders": folders,
            explorer + r"\Shell Folders": folders,
            REG_PATH: program,
        }
        lines = ["Windows Registry Editor Version 5.00", "", f"[-HKEY_CURRENT_USER\\{REG_PATH}]", ""]
        for key, entries in keys.items():
            lines.append(f"[HKEY_CURRENT_USER\\{key}]")
            for name, data in entries.items():
                quoted = '"' + name + '"'
                if isinstance(data, int):
                    lines.append(f"{quoted}=dword:{data:08x}")
                else:
                    lines.append(f'{quoted}="' + data.replace("\\", "\\\\") + '"')
            lines.append("")
        reg_file = self.work / "settings.reg"
        reg_file.write_text("\r\n".join(lines) + "\r\n", encoding="utf-8")
        result = self.run_quietly(["wine", "reg", "import", wine_path(reg_file)], timeout=60)
        if result.returncode != 0:
            raise RuntimeError(f"reg import failed: {result.stdout}")

    def fresh_server(self) -> None:
        """A new persistent wineserver with its desktop process up, and no other Wine process."""
        self.kill_server()
        if self.trace_path is not None:
            # In the foreground with request tracing: every request of every process of the prefix
            # goes to the trace file, the one count that does not depend on the machine's load.
            with open(self.trace_path, "wb") as trace:
                self.traced_server = subprocess.Popen(
                    ["wineserver", "-f", "-p", "-d1"], env=self.env, stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=trace, start_new_session=True)
            wait_until(lambda: self.trace_path.stat().st_size > 0 or self.prefix_processes(), 10,
                       "the traced wineserver")
        else:
            subprocess.run(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        self.driver("desktop")
        self.wait_for_quiet_prefix()

    def wait_for_quiet_prefix(self, quiet: float = 0.5, limit: float = 15) -> None:
        """Waits until Wine's own processes of the prefix (desktop, services, devices) have used no
        CPU for `quiet` seconds: a start that competes with their start-up measures them too."""
        def total() -> float:
            seconds = 0.0
            for pid in self.prefix_processes():
                try:
                    seconds += cpu_seconds(pid)
                except (OSError, IndexError, ValueError):
                    pass
            return seconds

        deadline = time.monotonic() + limit
        last = total()
        while time.monotonic() < deadline:
            time.sleep(quiet)
            now = total()
            if now == last:
                return
            last = now

    def kill_server(self) -> None:
        subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        subprocess.run(["wineserver", "-w"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        if self.traced_server is not None:
            self.traced_server.wait(30)
            self.traced_server = None

    def driver(self, *args: str):
        answer = self.out / "driver.json"
        answer.unlink(missing_ok=True)
        result = self.run_quietly(["wine", str(self.driver_exe), "--out", wine_path(answer), *args],
                                  timeout=60)
        text = answer.read_text(encoding="utf-8").strip() if answer.is_file() else ""
        return result.returncode, (json.loads(text) if text else None)

    # Linux processes of the prefix.

    def prefix_processes(self) -> dict[int, tuple[str, str]]:
        """{pid: (comm, cmdline)} of the processes whose WINEPREFIX is this benchmark's."""
        found = {}
        wanted = f"WINEPREFIX={self.prefix}".encode()
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                environ = (entry / "environ").read_bytes().split(b"\0")
                if wanted not in environ:
                    continue
                comm = (entry / "comm").read_text().strip()
                cmdline = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            found[int(entry.name)] = (comm, cmdline)
        return found

    def find_process(self, exe_name: str) -> int:
        def find():
            for pid, (comm, cmdline) in self.prefix_processes().items():
                if exe_name.lower() in cmdline.lower() and comm != "wine":
                    return pid
            return None

        return wait_until(find, 10, f"the Linux process of {exe_name}")

    def wineserver_pid(self) -> int:
        def find():
            for pid, (comm, _) in self.prefix_processes().items():
                if comm.startswith("wineserver"):
                    return pid
            return None

        return wait_until(find, 10, "the prefix's wineserver")

    # One measurement.

    def start(self, command: list[str], stem: str) -> tuple[subprocess.Popen, float]:
        out = open(self.out / f"{stem}.out", "wb")
        started = time.monotonic()
        process = subprocess.Popen(["wine", *command], env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        out.close()
        return process, started

    def start_program(self) -> tuple[subprocess.Popen, float, dict, float]:
        """A fresh start of the program up to its tray icon: (process, start, runtime document,
        milliseconds to the icon)."""
        self.fresh_server()
        shutil.rmtree(self.data_dir, ignore_errors=True)
        runtime = self.data_dir / RUNTIME_FILE
        process, started = self.start([str(Path(self.args.exe).resolve())], "program")

        def tray_registered():
            try:
                doc = json.loads(runtime.read_text(encoding="utf-8"))
            except (OSError, ValueError):
                return None
            return doc if doc.get("tray_icon_registered") and doc.get("hwnd") else None

        doc = wait_until(tray_registered, START_TIMEOUT, "the runtime document with the tray icon",
                         interval=PAGE_POLL)
        return process, started, doc, (time.monotonic() - started) * 1000

    def start_minimal(self) -> tuple[subprocess.Popen, float, Path, float]:
        self.fresh_server()
        ready = self.work / "minimal-ready.txt"
        ready.unlink(missing_ok=True)
        # The minimal program's runtime record lies where the program's would, in a folder of its own.
        record_folder = self.local / "FootprintMinimal"
        shutil.rmtree(record_folder, ignore_errors=True)
        record_folder.mkdir(parents=True)
        process, started = self.start([str(self.minimal), self.list_url(), wine_path(ready),
                                       wine_path(record_folder / RUNTIME_FILE)], "minimal")
        wait_until(lambda: "tray" in read_lines(ready), START_TIMEOUT,
                   "the minimal program's tray icon", interval=PAGE_POLL)
        return process, started, ready, (time.monotonic() - started) * 1000

    def start_only(self, which: str) -> float:
        process, _, _, start_ms = self.start_program() if which == "program" else self.start_minimal()
        self.kill_server()
        process.wait(30)
        return start_ms

    def measure_program(self) -> dict:
        exe = Path(self.args.exe).resolve()
        process, started, doc, start_ms = self.start_program()
        tray_hwnd, windows_pid = int(doc["hwnd"]), int(doc["pid"])

        self.wait_log(r"CHANGE_DETECTED ", ACTION_TIMEOUT)
        mark = len(self.log_events())
        self.driver("post", str(tray_hwnd), hex(WM_TRAYICON), "0", hex(WM_LBUTTONUP))
        self.wait_log(r"SHOW_WINDOW done", ACTION_TIMEOUT, mark)
        code, windows = self.driver("list-windows", str(windows_pid))
        main = [w for w in windows or [] if w["title"] == APP_NAME
                and not w["class"].startswith(TRAY_CLASS_PREFIX) and w["visible"]]
        if len(main) != 1:
            raise RuntimeError(f"no single shown main window among {windows}")
        # The first list is no announcement; "Vorlesen" has the voice read the notices.
        mark = len(self.log_events())
        code, _ = self.driver("click-button", str(main[0]["hwnd"]), "Vorlesen")
        if code != 0:
            raise RuntimeError("no button Vorlesen in the main window")
        self.wait_log(r"SPEECH_", ACTION_TIMEOUT, mark)
        mark = len(self.log_events())
        self.driver("post", str(main[0]["hwnd"]), hex(WM_CLOSE), "0", "0")
        self.wait_log(r"HIDE_WINDOW$", ACTION_TIMEOUT, mark)
        if "acknowledged_fingerprint" not in (self.data_dir / "quarn-faehre-tray-lite-state.json").read_text():
            raise RuntimeError("the alert was not acknowledged")
        speech = [e for e in self.log_events() if e.startswith("SPEECH_")]
        result = self.idle(process, started, self.find_process(exe.name))
        result.update(start_ms=start_ms, speech=speech[:2])
        if any(e.startswith("CHECK_START") for e in self.log_events()[mark:]):
            result["note"] = "a check ran during the idle time"
        return result

    def measure_minimal(self) -> dict:
        process, started, ready, start_ms = self.start_minimal()

        def lines():
            return read_lines(ready)

        wait_until(lambda: any(l.startswith("http ") for l in lines()) and
                   any(l.startswith("sapi ") for l in lines()), ACTION_TIMEOUT,
                   "the minimal program's request and voice")
        result = self.idle(process, started, self.find_process(self.minimal.name))
        http = next(l for l in lines() if l.startswith("http "))
        if not http.startswith("http 200 "):
            raise RuntimeError(f"the minimal program's request failed: {http}")
        result.update(start_ms=start_ms, speech=[l for l in lines() if l.startswith("sapi ")])
        return result

    def idle(self, process: subprocess.Popen, started: float, pid: int) -> dict:
        time.sleep(max(SETTLE_AFTER_ACTION, SETTLE_AFTER_START - (time.monotonic() - started)))
        server = self.wineserver_pid()
        others = set(self.prefix_processes()) - {pid, server}
        cpu_before = (cpu_seconds(pid), cpu_seconds(server))
        memory_before = private_mib(pid)
        trace_from = self.trace_path.stat().st_size if self.trace_path is not None else 0
        idle_started = time.monotonic()
        time.sleep(self.args.count_requests if self.trace_path is not None else self.args.idle_seconds)
        idle_seconds = time.monotonic() - idle_started
        cpu_after = (cpu_seconds(pid), cpu_seconds(server))
        trace_to = self.trace_path.stat().st_size if self.trace_path is not None else 0
        if process.poll() is not None:
            raise RuntimeError(f"the process ended during the idle time ({process.returncode})")
        result = {
            "private_mib": private_mib(pid),
            "anonymous_mib": anonymous_mib(pid),
            "largest_private_kib": largest_private_mappings(pid),
            "largest_anonymous_kib": largest_anonymous_mappings(pid),
            "private_mib_idle_start": memory_before,
            "cpu_process_s": cpu_after[0] - cpu_before[0],
            "cpu_server_s": cpu_after[1] - cpu_before[1],
            "threads": thread_count(pid),
            "other_prefix_processes": sorted(self.prefix_processes()[p][0] for p in others
                                             if p in self.prefix_processes()),
        }
        result["cpu_total_s"] = result["cpu_process_s"] + result["cpu_server_s"]
        if self.trace_path is not None:
            result.update(count_requests(self.trace_path, trace_from, trace_to, pid, idle_seconds))
        if self.args.keep_smaps:
            folder = Path(self.args.keep_smaps)
            folder.mkdir(parents=True, exist_ok=True)
            exe_name = Path(process.args[1]).stem  # ["wine", EXE, ...]
            shutil.copyfile(f"/proc/{pid}/smaps", folder / f"{time.strftime('%H%M%S')}-{exe_name}.smaps")
        self.kill_server()
        process.wait(30)
        return result

    def log_events(self) -> list[str]:
        try:
            text = (self.data_dir / LOG_FILE).read_text(encoding="utf-8", errors="replace")
        except FileNotFoundError:
            return []
        return [line[20:] for line in text.splitlines() if re.match(r"\d{4}-\d\d-\d\d \d\d:", line)]

    def wait_log(self, pattern: str, timeout: float, after: int = 0) -> None:
        regex = re.compile(pattern)
        wait_until(lambda: any(regex.match(e) for e in self.log_events()[after:]), timeout,
                   f"a log entry matching {pattern!r}")

    def close(self) -> None:
        try:
            self.kill_server()
        finally:
            self.stop_fixture_server()
            if self.xvfb is not None:
                self.xvfb.terminate()
                self.xvfb.wait(10)


def read_lines(path: Path) -> list[str]:
    try:
        return path.read_text().splitlines()
    except OSError:
        return []


def cpu_seconds(pid: int) -> float:
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def rollup_mib(pid: int, *fields: str) -> float:
    total_kib = 0
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        if line.split(":")[0] in fields:
            total_kib += int(line.split()[1])
    return total_kib / 1024


def private_mib(pid: int) -> float:
    return rollup_mib(pid, "Private_Clean", "Private_Dirty")


def anonymous_mib(pid: int) -> float:
    return rollup_mib(pid, "Anonymous")


def largest_private_mappings(pid: int, count: int = 12) -> list[str]:
    """Where the private pages lie: "<KiB> <kind>" of the largest, mappings of one file summed."""
    sizes: dict[str, int] = {}
    name = ""
    for line in Path(f"/proc/{pid}/smaps").read_text().splitlines():
        head = line.split()
        if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
            name = head[5] if len(head) > 5 else "[anonymous]"
        elif head and head[0] in ("Private_Clean:", "Private_Dirty:"):
            sizes[name] = sizes.get(name, 0) + int(head[1])
    ranked = sorted(sizes.items(), key=lambda item: -item[1])[:count]
    return [f"{kib} {Path(name).name if name.startswith('/') else name}" for name, kib in ranked]


def largest_anonymous_mappings(pid: int, count: int = 12) -> list[str]:
    """Where the anonymous pages lie: "<KiB> <start address> <kind>" of the largest mappings."""
    found: list[tuple[int, str]] = []
    head: list[str] = []
    for line in Path(f"/proc/{pid}/smaps").read_text().splitlines():
        fields = line.split()
        if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
            head = fields
        elif fields and fields[0] == "Anonymous:" and int(fields[1]) > 0:
            name = Path(head[5]).name if len(head) > 5 else "[anonymous]"
            found.append((int(fields[1]), f"{head[0].split('-')[0]} {name}"))
    return [f"{kib} {where}" for kib, where in sorted(found, reverse=True)[:count]]


HEARTBEAT_S = 2.0
TRACE_REQUEST = re.compile(r"^([0-9a-f]{4,8}): (\w+)\((.*)$")
TRACE_UNIX_PID = re.compile(r"unix_pid=(\d+)")
TRACE_REPLY_IDS = re.compile(r"\bpid=([0-9a-f]+), tid=([0-9a-f]+)")
TRACE_NEW_TID = re.compile(r"\btid=([0-9a-f]+)")


def count_requests(trace: Path, start: int, end: int, linux_pid: int, seconds: float) -> dict:
    """Wineserver requests of the traced window, per heartbeat period (2 s): those of the measured
    process and those of the prefix's other processes (the desktop process answers the tray calls),
    with the measured process's requests by name. A thread is placed in its process by the
    init_first_thread and new_thread lines that precede the window; the trace starts with the
    server, so every thread is seen."""
    with open(trace, "rb") as file:
        before = file.read(start).decode(errors="replace").splitlines()
        window = file.read(end - start).decode(errors="replace").splitlines()
    process_of: dict[str, str] = {}  # Windows thread id -> Windows process id
    own: str | None = None
    first_thread_unix: dict[str, int] = {}  # thread id asking init_first_thread -> its unix pid
    for line in before:
        match = TRACE_REQUEST.match(line)
        if not match:
            continue
        tid, name, rest = match.groups()
        if name == "init_first_thread":
            if rest.startswith(") = "):
                ids = TRACE_REPLY_IDS.search(rest)
                if ids:
                    process_of[ids.group(2)] = ids.group(1)
                    if first_thread_unix.get(tid) == linux_pid or first_thread_unix.get(ids.group(2)) == linux_pid:
                        own = ids.group(1)
            else:
                unix = TRACE_UNIX_PID.search(rest)
                if unix:
                    first_thread_unix[tid] = int(unix.group(1))
        elif name == "new_thread" and rest.startswith(") = ") and tid in process_of:
            new = TRACE_NEW_TID.search(rest)
            if new:
                process_of[new.group(1)] = process_of[tid]
    own_names: dict[str, int] = {}
    own_total = 0
    others_total = 0
    for line in window:
        match = TRACE_REQUEST.match(line)
        if not match or match.group(3).startswith(") = "):
            continue  # replies and other output
        if own is not None and process_of.get(match.group(1)) == own:
            own_total += 1
            own_names[match.group(2)] = own_names.get(match.group(2), 0) + 1
        else:
            others_total += 1
    per_beat = HEARTBEAT_S / seconds
    return {
        "requests_own_per_beat": own_total * per_beat,
        "requests_others_per_beat": others_total * per_beat,
        "requests_own_by_name_per_beat": {name: round(count * per_beat, 2) for name, count in
                                          sorted(own_names.items(), key=lambda item: -item[1])},
        "requests_own_found": own is not None,
    }


def thread_count(pid: int) -> int:
    return len(list(Path(f"/proc/{pid}/task").iterdir()))


def median_of(runs: list[dict], key: str) -> float:
    return statistics.median(r[key] for r in runs)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--exe", default=str(REPO / "build" / "windows" / "QUARNDavodeTrayLite.exe"))
    parser.add_argument("--work", default=str(REPO / "build" / "footprint"))
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--runs", type=int, default=1, help="runs with idle time, each side")
    parser.add_argument("--starts", type=int, default=7,
                        help="further starts up to the tray icon alone, each side (start times vary "
                             "much more than the rest)")
    parser.add_argument("--count-requests", type=float, default=0, metavar="SECONDS",
                        help="after the measured runs, one more run each side under a tracing "
                             "wineserver that counts the requests of SECONDS idle seconds (the "
                             "tracing slows the server, so these runs give no other figures)")
    parser.add_argument("--json", help="also write every run's figures to this file")
    parser.add_argument("--keep-smaps", metavar="FOLDER",
                        help="copy each measured process's /proc/PID/smaps at the end of its idle "
                             "time into FOLDER (to see where the anonymous memory lies)")
    args = parser.parse_args()

    bench = Bench(args)
    bench.build_helpers()
    program_runs: list[dict] = []
    minimal_runs: list[dict] = []
    program_starts: list[float] = []
    minimal_starts: list[float] = []
    program_traced: list[dict] = []
    minimal_traced: list[dict] = []
    try:
        bench.ensure_display()
        bench.start_fixture_server()
        bench.prepare_prefix()
        for run in range(args.runs):
            # Alternating, so that a slow spell of the machine does not fall on one side only.
            order = [("program", bench.measure_program, program_runs),
                     ("minimal", bench.measure_minimal, minimal_runs)]
            if run % 2:
                order.reverse()
            for name, measure, runs in order:
                log(f"run {run + 1}/{args.runs}: {name}")
                runs.append(measure())
                log(f"  {json.dumps(runs[-1])}")
        for run in range(args.starts):
            for name in (("program", "minimal") if run % 2 == 0 else ("minimal", "program")):
                start_ms = bench.start_only(name)
                (program_starts if name == "program" else minimal_starts).append(start_ms)
                log(f"start {run + 1}/{args.starts}: {name} {start_ms:.0f} ms")
        if args.count_requests > 0:
            bench.trace_path = bench.work / "server-trace.txt"
            for name, measure, traced in (("program", bench.measure_program, program_traced),
                                          ("minimal", bench.measure_minimal, minimal_traced)):
                log(f"traced run: {name}")
                traced.append(measure())
                log(f"  {json.dumps(traced[-1])}")
            bench.trace_path = None
    finally:
        bench.close()

    program_starts += [r["start_ms"] for r in program_runs]
    minimal_starts += [r["start_ms"] for r in minimal_runs]
    rows = [("private memory: anonymous (MiB)", "anonymous_mib", "{:.1f}"),
            ("private memory: unique set (MiB)", "private_mib", "{:.1f}"),
            (f"idle CPU {args.idle_seconds:.0f} s: process (s)", "cpu_process_s", "{:.2f}"),
            (f"idle CPU {args.idle_seconds:.0f} s: wineserver (s)", "cpu_server_s", "{:.2f}"),
            (f"idle CPU {args.idle_seconds:.0f} s: together (s)", "cpu_total_s", "{:.2f}"),
            ("threads", "threads", "{:.0f}")]
    print(f"{'':34} {'program':>10} {'minimal':>10} {'ratio':>8}")
    if program_starts and minimal_starts:
        p, m = statistics.median(program_starts), statistics.median(minimal_starts)
        print(f"{'start to tray icon (ms)':34} {p:>10.0f} {m:>10.0f} {p / m:>7.2f}x"
              f"   (median of {len(program_starts)})")
    for label, key, form in rows if program_runs and minimal_runs else []:
        p, m = median_of(program_runs, key), median_of(minimal_runs, key)
        ratio = f"{p / m:.2f}x" if m else "-"
        print(f"{label:34} {form.format(p):>10} {form.format(m):>10} {ratio:>8}")
    if program_traced and minimal_traced:
        p, m = program_traced[0], minimal_traced[0]
        for label, key in (("requests per 2 s: own", "requests_own_per_beat"),
                           ("requests per 2 s: other processes", "requests_others_per_beat")):
            ratio = f"{p[key] / m[key]:.2f}x" if m[key] else "-"
            print(f"{label:34} {p[key]:>10.1f} {m[key]:>10.1f} {ratio:>8}")
        for side, run in (("program", p), ("minimal", m)):
            names = ", ".join(f"{n} {c:g}" for n, c in run["requests_own_by_name_per_beat"].items())
            print(f"own requests per 2 s, {side}: {names}")
    for side, runs in (("program", program_runs + program_traced), ("minimal", minimal_runs + minimal_traced)):
        if runs:
            print(f"speech, {side}: {runs[-1]['speech']}")
    if args.json:
        Path(args.json).write_text(json.dumps({"program": program_runs, "minimal": minimal_runs,
                                               "program_traced": program_traced,
                                               "minimal_traced": minimal_traced,
                                               "program_starts_ms": program_starts,
                                               "minimal_starts_ms": minimal_starts}, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
