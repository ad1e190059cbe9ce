#!/usr/bin/env python3
"""The archive page's sort buttons in a real browser.

Usage: archive_page_test.py STORAGE_TESTS [CHROMIUM]

The storage test executable writes a sample page (ArchiveTest.SamplePageForTheBrowser, through
QUARN_ARCHIVE_PAGE_OUT). A copy of it gets one more script at the end of its body that records the
cards and buttons, clicks "Nach Archiviert sortieren", records them again and writes both records into
a <pre id="result">. Headless Chromium runs the copy and prints the resulting document, from which the
records are read back and checked.
"""

import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

STORAGE_TESTS = None
CHROMIUM = None

PROBE = """<script>
(function () {
  function snapshot() {
    var cards = Array.prototype.map.call(document.querySelectorAll('#archive .message'), function (card) {
      var link = card.querySelector('a');
      return {
        heading: card.querySelector('h2').textContent,
        published: card.getAttribute('data-published'),
        archived: card.getAttribute('data-archived'),
        href: link ? link.getAttribute('href') : null
      };
    });
    var buttons = Array.prototype.map.call(document.querySelectorAll('.toolbar button'), function (button) {
      return {id: button.id, active: button.classList.contains('active'),
              pressed: button.getAttribute('aria-pressed')};
    });
    return {cards: cards, buttons: buttons};
  }
  var result = {title: document.title, before: snapshot()};
  document.getElementById('sort-archived').click();
  result.archived = snapshot();
  document.getElementById('sort-published').click();
  result.published = snapshot();
  var pre = document.createElement('pre');
  pre.id = 'result';
  pre.textContent = JSON.stringify(result);
  document.body.appendChild(pre);
})();
</script>
"""


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class ArchivePageInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not CHROMIUM:
            raise RuntimeError("no chromium found: install it with scripts/install-deps.sh")
        cls.tmp = tempfile.mkdtemp(prefix="quarn-archive-page-")
        page = os.path.join(cls.tmp, "archive.html")
        env = dict(os.environ, QUARN_ARCHIVE_PAGE_OUT=page)
        run = subprocess.run([STORAGE_TESTS, "--gtest_filter=ArchiveTest.SamplePageForTheBrowser"], env=env,
                             capture_output=True, text=True, timeout=120)
        if run.returncode != 0 or not os.path.isfile(page):
            raise RuntimeError("the sample page was not written:\n" + run.stdout + run.stderr)
        with open(page, "rb") as f:
            cls.page_bytes = f.read()

        # The probe goes in after the page's own script, so that sortArchive exists when it runs.
        text = cls.page_bytes.decode("utf-8")
        end = text.rindex("</body>")
        probed = os.path.join(cls.tmp, "probed.html")
        with open(probed, "w", encoding="utf-8", newline="") as f:
            f.write(text[:end] + PROBE + text[end:])

        profile = os.path.join(cls.tmp, "profile")
        dump = subprocess.run(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + profile, "--dump-dom", "file://" + probed],
            capture_output=True, text=True, timeout=90)
        match = re.search(r'<pre id="result">(.*?)</pre>', dump.stdout, re.S)
        if not match:
            raise RuntimeError("no result in the browser's document:\n" + dump.stdout[-2000:] + dump.stderr[-2000:])
        cls.result = json.loads(html.unescape(match.group(1)))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(getattr(cls, "tmp", ""), ignore_errors=True)

    def headings(self, state):
        return [card["heading"] for card in self.result[state]["cards"]]

    def buttons(self, state):
        return [(b["id"], b["active"], b["pressed"]) for b in self.result[state]["buttons"]]

    def test_page_is_utf8_with_crlf_and_no_byte_order_mark(self):
        self.assertFalse(self.page_bytes.startswith(b"\xef\xbb\xbf"))
        self.assertTrue(self.page_bytes.startswith(b"<!doctype html>\r\n"))
        self.assertNotRegex(self.page_bytes, rb"[^\r]\n")
        self.assertEqual(self.result["title"], "QUARN Rudad Evuro Lite - lokales Meldungsarchiv")

    def test_starts_in_publication_order_with_that_button_active(self):
        self.assertEqual(self.headings("before"), ["1. B <fett> & Co", "2. D", "3. A", "4. C"])
        self.assertEqual(self.buttons("before"),
                         [("sort-published", True, "true"), ("sort-archived", False, "false")])
        published = [card["published"] for card in self.result["before"]["cards"]]
        self.assertEqual(published, ["2026-05-12T09:00:00", "2026-05-11T12:00:00", "2026-05-10T10:00:00", ""])

    def test_archived_button_sorts_by_archiving_time_those_without_last(self):
        self.assertEqual(self.headings("archived"), ["4. C", "3. A", "1. B <fett> & Co", "2. D"])
        self.assertEqual(self.buttons("archived"),
                         [("sort-published", False, "false"), ("sort-archived", True, "true")])
        archived = [card["archived"] for card in self.result["archived"]["cards"]]
        self.assertEqual(archived, ["2026-05-22T08:00:00", "2026-05-20T08:00:00", "2026-05-18T08:00:00", ""])

    def test_published_button_restores_the_first_order(self):
        self.assertEqual(self.headings("published"), self.headings("before"))
        self.assertEqual(self.buttons("published"), self.buttons("before"))

    def test_only_web_addresses_are_links(self):
        hrefs = {card["heading"]: card["href"] for card in self.result["before"]["cards"]}
        self.assertEqual(hrefs["3. A"], "http://127.0.0.1/a")
        self.assertIsNone(hrefs["2. D"])  # its javascript: address is shown as text only


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    STORAGE_TESTS = sys.argv[1]
    CHROMIUM = sys.argv[2] if len(sys.argv) > 2 else find_chromium()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
