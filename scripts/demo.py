#!/usr/bin/env python3
"""Shows the program at work without the real ferry site (started by `scripts/run.sh --demo`).

    demo.py --exe QUARNDavodeTrayLite.exe --driver e2e_driver.exe

Everything lives below build/windows/demo and starts afresh on every run:

  site/        a copy of the sample ferry site (tests/fixtures/site), served on 127.0.0.1
  server/      the local web server's port, pid and request log
  wineprefix/  a Wine prefix of the demo's own, whose registry points all ten configured
               addresses at the local site (nothing leaves this machine); interval 10 minutes
  program/     a copy of the program, so that its legacy locations belong to the demo alone
  profile/     the profile folders; the program's data folder is profile/Local/QUARNDavodeTrayLite

The demo prints the program's log as it grows. The first check finds the sample notices: the tray
icon blinks until the main window is opened (a left click on the icon). A minute later a new notice
appears on the sample site; "Jetzt prüfen" in the main window finds it at once (the icon blinks
again and the notice is announced), the next automatic check within about ten minutes. Ctrl+C asks
the program to exit (as its own setup would), then stops the web server.

Standard library only.
"""

from __future__ import annotations

import argparse
import html
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from datetime import datetime
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
FIXTURES = REPO / "tests" / "fixtures"
REG_KEY = r"Software\QUARN Rozava Razu"
DATA_FOLDER = "QUARNDavodeTrayLite"
LOG_FILE = "quarn-faehre-tray-lite.log"
RUNTIME_FILE = "quarn-faehre-tray-lite-runtime.json"
LIST_PAGE = Path("news-service") / "aktuelle-meldungen.html"
DETAIL_TEMPLATE = Path("news-service") / "meldung" / "sturmtief-quirin-ausfaelle.html"
WM_APP_EXIT = 0x802A
NEW_NOTICE_AFTER_SECONDS = 60


def say(text: str) -> None:
    print(f"demo: {text}", flush=True)


def wine_path(path: Path) -> str:
    return "Z:" + str(path.resolve()).replace("/", "\\")


def reg_text(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Demo:
    def __init__(self, exe: Path, driver: Path, root: Path):
        self.driver_exe = driver
        self.root = root
        self.site = root / "site"
        self.server_state = root / "server"
        self.prefix = root / "wineprefix"
        self.exe = root / "program" / exe.name
        self.local = root / "profile" / "Local"
        self.roaming = root / "profile" / "Roaming"
        self.data_dir = self.local / DATA_FOLDER
        self.out = root / "out"
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.program: subprocess.Popen | None = None
        self._source_exe = exe

    # Set-up

    def prepare(self) -> None:
        self.stop_leftovers()
        for folder in (self.site, self.root / "program", self.root / "profile", self.out):
            shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(FIXTURES / "site", self.site)
        for folder in (self.exe.parent, self.local, self.roaming, self.out):
            folder.mkdir(parents=True, exist_ok=True)
        shutil.copy2(self._source_exe, self.exe)
        subprocess.run([str(REPO / "scripts" / "wine-prefix.sh"), str(self.prefix)], check=True,
                       stdin=subprocess.DEVNULL, timeout=300)
        port = self.start_server()
        self.import_registry(port)

    def stop_leftovers(self) -> None:
        """A demo that ended without Ctrl+C may have left its server and Wine processes behind."""
        if (self.server_state / "pid").is_file():
            self.server("--stop", check=False)
        if self.prefix.is_dir():
            subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        shutil.rmtree(self.server_state, ignore_errors=True)

    def server(self, *args: str, check: bool = True) -> None:
        self.server_state.mkdir(parents=True, exist_ok=True)
        with open(self.server_state / "command.out", "ab") as out:
            subprocess.run([sys.executable, str(FIXTURES / "fixture_server.py"),
                            "--state-dir", str(self.server_state), *args], check=check,
                           stdin=subprocess.DEVNULL, stdout=out, stderr=out, timeout=60)

    def start_server(self) -> int:
        self.server("--daemon", "--root", str(self.site))
        port = int((self.server_state / "port").read_text().strip())
        say(f"sample ferry site at http://127.0.0.1:{port}/news-service/aktuelle-meldungen")
        return port

    def import_registry(self, port: int) -> None:
        base = f"http://127.0.0.1:{port}"
        site = f"{base}/site/"
        program = {
            "BaseUrl": base, "ListUrl": base + "/news-service/aktuelle-meldungen",
            "WebsiteBaseUrl": site, "VersionUrl": site + "versionen.html",
            "HelpUrl": site + "hilfe.html", "SetupUrl": site + "downloads/QUARNDavodeSetup.exe",
            "UpdateManifestUrl": site + "update.json", "StatsUrl": site + "QUARNDavode.txt",
            "SupportEmail": "support@127.0.0.1", "LicenseUrl": base + "/licence",
            "IntervalMinutes": 10, "Paused": 0, "SoundEnabled": 1,
        }
        explorer = r"Software\Microsoft\Windows\CurrentVersion\Explorer"
        folders = {"Local AppData": wine_path(self.local), "AppData": wine_path(self.roaming)}
        keys = {
            "Volatile Environment": {"LOCALAPPDATA": wine_path(self.local),
                                     "APPDATA": wine_path(self.roaming)},
            explorer + r"\User Shell Folders": folders,
            explorer + r"\Shell Folders": folders,
            REG_KEY: program,
        }
        lines = ["Windows Registry Editor Version 5.00", "", f"[-HKEY_CURRENT_USER\\{REG_KEY}]", ""]
        for key, values in keys.items():
            lines.append(f"[HKEY_CURRENT_USER\\{key}]")
            for name, data in values.items():
                value = f"dword:{data:08x}" if isinstance(data, int) else reg_text(data)
                lines.append(f"{reg_text(name)}={value}")
            lines.append("")
        reg_file = self.out / "demo.reg"
        reg_file.write_text("\r\n".join(lines) + "\r\n", encoding="utf-8")
        with open(self.out / "reg-import.out", "wb") as out:
            subprocess.run([str(REPO / "scripts" / "wine-run.sh"), "--prefix", str(self.prefix),
                            "reg", "import", wine_path(reg_file)], check=True,
                           stdin=subprocess.DEVNULL, stdout=out, stderr=out, timeout=120)
        # The profile folders count from the next start of the prefix's server on.
        subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL, timeout=30)
        subprocess.run(["wineserver", "-w"], env=self.env, stdin=subprocess.DEVNULL, timeout=30)
        subprocess.run([str(REPO / "scripts" / "wine-prefix.sh"), str(self.prefix)], check=True,
                       stdin=subprocess.DEVNULL, timeout=120)

    # The sample site changes

    def add_notice(self) -> str:
        now = datetime.now()
        slug = f"demo-{now:%Y%m%d-%H%M%S}"
        title = f"Demo: Zusätzliche Abfahrt um {now:%H:%M} Uhr"
        text = ("Wegen der großen Nachfrage setzen wir heute ein zusätzliches Schiff ein. "
                "Diese Meldung hat die Demo auf der Beispielseite erzeugt.")
        block = f"""
      <div class="news-item-wrap col-12 col-md-6">
        <div class="news-item">
          <div class="date">
            <span>{now:%d.%m.%Y}</span>
            <span class="d-none">{now:%H:%M}</span>
          </div>
          <div class="title">Fahrplanänderungen</div>
          <h2 class="mainline"><a href="news-service/meldung/{slug}">{html.escape(title)}</a></h2>
          <p class="teaser">{html.escape(text)}</p>
        </div>
      </div>
"""
        page = self.site / LIST_PAGE
        marker = '<div class="news-list row">\n'
        source = page.read_text(encoding="utf-8")
        page.write_text(source.replace(marker, marker + block, 1), encoding="utf-8")

        article = f"""<article class="news-article">
      <div class="news-meta">
        <span class="news-category">Fahrplanänderungen</span>
        <time datetime="{now:%Y-%m-%dT%H:%M}">{now:%d.%m.%Y, %H:%M} Uhr</time>
      </div>
      <h1>{html.escape(title)}</h1>
      <div class="news-text">
        <p>{html.escape(text)}</p>
      </div>
    </article>"""
        template = (self.site / DETAIL_TEMPLATE).read_text(encoding="utf-8")
        detail = re.sub(r"<article .*?</article>", lambda _: article, template, count=1,
                        flags=re.S)
        (self.site / DETAIL_TEMPLATE.parent / f"{slug}.html").write_text(detail, encoding="utf-8")
        return title

    # The program

    def start_program(self) -> None:
        with open(self.out / "program.out", "wb") as out, \
                open(self.out / "program.err", "wb") as err:
            self.program = subprocess.Popen(["wine", str(self.exe)], env=self.env,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                            start_new_session=True)
        say(f"program started; its data folder is {self.data_dir}")

    def run(self) -> int:
        log = self.data_dir / LOG_FILE
        position = 0
        checks = 0
        notice_due: float | None = None
        while self.program.poll() is None:
            if log.is_file():
                with open(log, "rb") as f:
                    f.seek(position)
                    chunk = f.read()
                complete = chunk[:chunk.rfind(b"\n") + 1]
                position += len(complete)
                for line in complete.decode("utf-8", "replace").splitlines():
                    print(f"  log: {line}", flush=True)
                    if " CHECK_DONE " in line:
                        checks += 1
                        if checks == 1:
                            say("first check done: the icon blinks until you open the main window "
                                "(a left click on the tray icon)")
                            notice_due = time.monotonic() + NEW_NOTICE_AFTER_SECONDS
            if notice_due is not None and time.monotonic() >= notice_due:
                notice_due = None
                title = self.add_notice()
                say(f"new notice on the sample site: \"{title}\"; \"Jetzt prüfen\" in the main "
                    "window finds it now, the next automatic check within about 10 minutes")
            time.sleep(0.5)
        return self.program.returncode

    def request_exit(self) -> None:
        """Posts the exit request to the program's hidden tray window, as its setup does; Wine
        processes that do not end are killed."""
        if self.program is None or self.program.poll() is not None:
            return
        say("asking the program to exit")
        try:
            doc = json.loads((self.data_dir / RUNTIME_FILE).read_text(encoding="utf-8"))
            hwnd = int(doc["hwnd"])
            with open(self.out / "driver.out", "ab") as out:
                subprocess.run([str(REPO / "scripts" / "wine-run.sh"), "--prefix",
                                str(self.prefix), str(self.driver_exe), "post", str(hwnd),
                                str(WM_APP_EXIT), "0", "0"], stdin=subprocess.DEVNULL,
                               stdout=out, stderr=out, timeout=60)
            say(f"the program ended with exit code {self.program.wait(20)}")
        except (OSError, ValueError, KeyError, TypeError, subprocess.TimeoutExpired):
            say("the program did not end by itself; stopping the demo's Wine processes")
            subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                           timeout=30)


def interrupt(*_) -> None:
    raise KeyboardInterrupt


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, type=Path)
    parser.add_argument("--driver", required=True, type=Path)
    parser.add_argument("--root", type=Path, default=REPO / "build" / "windows" / "demo")
    args = parser.parse_args()
    demo = Demo(args.exe.resolve(), args.driver.resolve(), args.root.resolve())
    signal.signal(signal.SIGTERM, interrupt)
    try:
        demo.prepare()
        demo.start_program()
        code = demo.run()
        say(f"the program ended with exit code {code}")
        return code
    except KeyboardInterrupt:
        demo.request_exit()
        return 0
    finally:
        demo.server("--stop", check=False)
        # The prefix's persistent server would otherwise stay (and hold on to the display).
        subprocess.run(["wineserver", "-k"], env=demo.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


if __name__ == "__main__":
    sys.exit(main())
