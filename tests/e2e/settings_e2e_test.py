#!/usr/bin/env python3
"""End-to-end tests of the "Einstellungen" window, on the harness of e2e_test.py (same arguments):

    settings_e2e_test.py --exe ... --driver ... --fake-setup ... --fixture-state DIR --fixtures DIR
                         --base-prefix DIR --work DIR SettingsWindowTest

The window is opened from the tray menu as a user would, its fields are filled and its buttons
pressed from outside through the driver (tabs switched by selecting them in the tab control, which
shows their page), and the outcome is read where it lands: the registry, the log, the push
receiver of the class's own fixture server, the window's own texts. A picture of every tab is kept
in --work/artifacts/ (settings-<tab>.png, at 144 DPI settings-<tab>-144dpi.png).
"""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import e2e_test as e2e  # noqa: E402  (the harness lives beside this file)

SETTINGS_WINDOW_CLASS = "QUARNDavodeTrayLiteSettingsWindow"
SETTINGS_TITLE = f"{e2e.APP_NAME} - Einstellungen"
MENU_ENTRY = "Einstellungen…"
TABS = ["Adressen", "Telefon", "Benachrichtigungen", "Filter", "Ruhezeit", "Sichern"]

TCM_SETCURSEL = 0x130C
TCM_GETCURSEL = 0x130B
CB_SETCURSEL = 0x014E

# Control ids (src/app/settings_window_win32.h): the tab control, the results beside the two test
# buttons, and the field controls at 1000 + the field's number.
TABS_ID = 900
PUSH_RESULT_ID = 906
FIELD_ID = {"list_url": 1000, "base_url": 1001, "push_url": 1002, "push_format": 1003,
            "push_token": 1004, "push_priority": 1005, "filter_include": 1010,
            "filter_exclude": 1011, "quiet_hours_start": 1012, "quiet_hours_end": 1013}


class SettingsWindowUser(e2e.TrayMenuUser):
    """Opens the window from the tray menu and works it through the driver."""

    screenshot_suffix = ""

    def settings_windows(self) -> list[dict]:
        code, windows = self.sandbox.driver("list-windows", str(self.pid))
        return [w for w in windows or []
                if w["class"] == SETTINGS_WINDOW_CLASS and w["title"] == SETTINGS_TITLE and w["visible"]]

    def open_settings(self) -> int:
        mark = len(self.events())
        self.choose(MENU_ENTRY)
        self.wait_event(r"SHOW_SETTINGS already_open=False$", mark, e2e.ACTION_TIMEOUT)
        found = e2e.wait_until(self.settings_windows, e2e.ACTION_TIMEOUT, "the settings window",
                               interval=0.2)
        return found[0]["hwnd"]

    def control(self, window: int, control_id: int) -> dict:
        for child in self.children(window):
            if child["id"] == control_id:
                return child
        raise AssertionError(f"no control {control_id} in {self.children(window)}")

    def send(self, hwnd: int, message: int, wparam: int = 0, lparam: int = 0) -> int:
        code, answer = self.sandbox.driver("send", str(hwnd), hex(message), hex(wparam), hex(lparam))
        self.assertEqual(code, 0, answer)
        return int(answer["result"])

    def show_tab(self, window: int, name: str) -> None:
        tabs = self.control(window, TABS_ID)["hwnd"]
        self.send(tabs, TCM_SETCURSEL, TABS.index(name))
        self.assertEqual(self.send(tabs, TCM_GETCURSEL), TABS.index(name))

    def set_field(self, window: int, field: str, text: str) -> None:
        code, answer = self.sandbox.driver("set-text", str(self.control(window, FIELD_ID[field])["hwnd"]),
                                           text)
        self.assertEqual(code, 0, answer)

    def visible_texts(self, window: int) -> list[str]:
        return [c["text"] for c in self.children(window) if c["visible"] and c["text"]]

    def picture(self, window: int, name: str) -> Path:
        """The window as it is on the screen, cropped from the X screen (the virtual desktop sits
        at its origin)."""
        left, top, right, bottom = self.window_info(window)["rect"]
        target = Path(e2e.ARGS.work) / "artifacts" / f"{name}{self.screenshot_suffix}.png"
        target.parent.mkdir(parents=True, exist_ok=True)
        result = subprocess.run(["import", "-window", "root", "-crop",
                                 f"{right - left}x{bottom - top}+{left}+{top}", str(target)],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        return target

    def look_at_every_tab(self, window: int) -> None:
        """Each tab's page, read and pictured: its texts German, the window on the desktop."""
        desktop = e2e.DESKTOP_SIZE
        left, top, right, bottom = self.window_info(window)["rect"]
        self.assertTrue(0 <= left and 0 <= top and right <= desktop[0] and bottom <= desktop[1],
                        f"the window {left, top, right, bottom} leaves the desktop {desktop}")
        for name in TABS:
            self.show_tab(window, name)
            texts = self.visible_texts(window)
            for button in ("OK", "Abbrechen", "Übernehmen"):
                self.assertIn(button, [t.replace("&", "") for t in texts])
            self.picture(window, f"settings-{name.lower()}")


class SettingsWindowTest(SettingsWindowUser, e2e.PublishingSite, e2e.ProgramTestCase):
    """The menu entry opens the window (a second choice brings the same one to the front); a
    filter set in it makes the next changed list announce and push only the matching notice;
    "Testnachricht senden" reaches the class's push receiver at the address typed in, unsaved; a
    quiet time set in it around the program's current time holds the announcement of a new notice
    until it ends.

    This class serves its own copy of the fixture site, since it publishes notices."""

    MATCHING = "Zusätzliche Fähre nach Harnsand am Sonntag"
    OTHER = "Fundsachen aus dem März"

    def test_1_menu_entry_opens_one_window(self):
        self.wait_check(r"CHECK_DONE reason=startup ")
        window = self.open_settings()
        texts = self.visible_texts(window)
        self.assertIn(f"http://127.0.0.1:{self.port}{e2e.LIST_PATH}", texts)
        mark = len(self.events())
        self.choose(MENU_ENTRY)
        self.wait_event(r"SHOW_SETTINGS already_open=True$", mark, e2e.ACTION_TIMEOUT)
        self.assertEqual([w["hwnd"] for w in self.settings_windows()], [window])
        self.look_at_every_tab(window)
        self.click(window, "Abbrechen")
        e2e.wait_until(lambda: not self.window_info(window)["exists"], e2e.ACTION_TIMEOUT,
                       "the window to close", interval=0.2)

    def test_2_filter_set_in_the_window_tells_only_the_matching_notice(self):
        main_window = self.show_by_tray_click()
        window = self.open_settings()
        self.show_tab(window, "Filter")
        self.set_field(window, "filter_include", "zusaetzliche faehre\r\nSonderfahrt")
        self.set_field(window, "filter_exclude", "Fundsachen")
        mark = len(self.events())
        self.click(window, "OK")
        self.wait_event(r"SETTINGS_SAVED values=FilterInclude,FilterExclude$", mark, e2e.ACTION_TIMEOUT)
        e2e.wait_until(lambda: not self.window_info(window)["exists"], e2e.ACTION_TIMEOUT,
                       "the window to close", interval=0.2)
        self.assertEqual(self.sandbox.reg_query("FilterExclude"), ("REG_SZ", "Fundsachen"))

        self.publish("fundsachen-maerz", "Service", self.OTHER, "Eine Sonderfahrt-Brille wurde gefunden.")
        self.publish("zusatzfaehre-sonntag", "Fahrplanänderungen", self.MATCHING,
                     "Am Sonntag fährt um 10:00 Uhr eine zusätzliche Fähre.")
        mark = self.check_by_hand(main_window)
        self.wait_check(r"CHECK_DONE reason=manual count=12 changed=True filtered=1 fingerprint=\S+$", mark)
        self.wait_event(r"NOTIFY_NEW_NOTICES count=1$", mark, e2e.ACTION_TIMEOUT)
        self.wait_event(r"PUSH_SENT event=notices status=200$", mark, e2e.ACTION_TIMEOUT)
        self.wait_event(r"SPEECH_FAILED ", mark, e2e.ACTION_TIMEOUT)
        self.quiet_heartbeats()
        self.assertEqual(self.told_titles()[-1:], [[self.MATCHING]])
        self.assertNotIn(self.OTHER, json.dumps(e2e.PushNoticesTest.pushes(self)[-1]["json"],
                                                ensure_ascii=False))
        self.assertEqual(len(self.events_after(mark, "SPEECH_FAILED ")), 1)
        titles = [i["title"] for i in e2e.state_document(self.sandbox)["items"]]
        self.assertEqual(titles[:2], [self.MATCHING, self.OTHER])

    def test_3_test_message_reaches_the_receiver(self):
        window = self.open_settings()
        self.show_tab(window, "Telefon")
        self.click(window, "Ändern")
        address = f"http://127.0.0.1:{self.port}/__push/ok/settings-test"
        e2e.wait_until(lambda: self.control(window, FIELD_ID["push_url"])["text"] == "",
                       e2e.ACTION_TIMEOUT, "the empty push address box", interval=0.2)
        self.set_field(window, "push_url", address)
        self.send(self.control(window, FIELD_ID["push_format"])["hwnd"], CB_SETCURSEL, 1)  # JSON
        before = len(e2e.PushNoticesTest.pushes(self))
        self.click(window, "Testnachricht senden")
        shown = e2e.wait_until(
            lambda: (self.control(window, PUSH_RESULT_ID)["text"].startswith("Testnachricht gesendet an")
                     and self.control(window, PUSH_RESULT_ID)["text"]),
            e2e.ACTION_TIMEOUT, "the outcome in the window",
            detail=lambda: self.control(window, PUSH_RESULT_ID)["text"])
        self.assertTrue(shown.startswith(f"Testnachricht gesendet an http://127.0.0.1:{self.port}."), shown)
        pushes = e2e.PushNoticesTest.pushes(self)[before:]
        self.assertEqual([p["path"] for p in pushes], ["/__push/ok/settings-test"])
        self.assertEqual(pushes[0]["json"]["event"], "test")
        self.picture(window, "settings-telefon-testnachricht")
        # Only tried: the stored address stays until the window is saved.
        self.click(window, "Abbrechen")
        e2e.wait_until(lambda: not self.window_info(window)["exists"], e2e.ACTION_TIMEOUT,
                       "the window to close", interval=0.2)
        self.assertEqual(self.sandbox.reg_query("PushUrl")[1], self.hook_url())

    def test_4_quiet_time_set_in_the_window_holds_the_announcement(self):
        main_window = self.show_by_tray_click()  # acknowledges: no reminder series runs
        window = self.open_settings()
        self.show_tab(window, "Ruhezeit")
        minute, second = e2e.QuietHoursTest.program_clock(self)
        end = (minute + (1 if second < 30 else 2)) % 1440
        clock = lambda m: f"{(m % 1440) // 60:02d}:{m % 60:02d}"  # noqa: E731
        self.set_field(window, "quiet_hours_start", clock(minute - 1))
        self.set_field(window, "quiet_hours_end", clock(end))
        mark = len(self.events())
        self.click(window, "OK")
        self.wait_event(r"SETTINGS_SAVED values=QuietHoursStart,QuietHoursEnd$", mark, e2e.ACTION_TIMEOUT)

        # Passes the filter set before ("Sonderfahrt").
        title = "Sonderfahrt nach Harnsand am Ostermontag"
        self.publish("sonderfahrt-ostermontag", "Fahrplanänderungen", title, "Abfahrt 9:30 Uhr.")
        mark = self.check_by_hand(main_window)
        self.wait_check(r"CHECK_DONE reason=manual count=12 changed=True ", mark)
        self.wait_event(rf"QUIET_HOURS_HOLD what=announcement count=1 until={clock(end)}$", mark,
                        e2e.ACTION_TIMEOUT)
        # The phone has its own quiet hours: its message goes at once.
        self.wait_event(r"PUSH_SENT event=notices status=200$", mark, e2e.ACTION_TIMEOUT)
        self.assertEqual(self.told_titles()[-1], [title])
        index, _ = self.wait_event(r"QUIET_HOURS_END announced=True count=1 ", mark, 150,
                                   unless=r"SPEECH_FAILED ")
        self.wait_event(r"SPEECH_FAILED ", index, e2e.ACTION_TIMEOUT)
        self.assertFalse(self.events_after(mark, "SOUND_REMINDER_TICK"), "a reminder in the quiet time")


class SettingsWindowAt144DpiTest(SettingsWindowUser, e2e.ProgramTestCase):
    """The window at 144 DPI (150 %): it fits the desktop, and every tab is pictured."""

    extra_registry = {r"Control Panel\Desktop": {"LogPixels": 144}}
    screenshot_suffix = "-144dpi"

    def test_every_tab(self):
        self.wait_check(r"CHECK_DONE reason=startup ")
        window = self.open_settings()
        self.look_at_every_tab(window)
        self.click(window, "Abbrechen")


if __name__ == "__main__":
    sys.exit(e2e.main())
