#!/usr/bin/env python3
"""The error report's e-mail files through Python's standard MIME parser.

Usage: error_report_mime_test.py APP_TESTS

The app test executable writes the sample messages and what each must give back
(ErrorReportTest.WritesSamplesForTheMimeParser, through QUARN_ERROR_REPORT_MIME_OUT): sample.eml with a
long non-ASCII subject and attachments holding bytes that are not UTF-8, CR LF, lone CRs and a NUL;
report.eml as the report command writes it over a data folder with a log. Each is parsed with
email.policy.default and compared with its inputs.
"""

import email
import email.policy
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

APP_TESTS = None

BODY_START = (
    "Bei QUARN Rudad Evuro Lite ist ein Fehler aufgetreten.\n"
    "\n"
    "Bitte beschreiben Sie hier, was passiert ist, und f\u00fcgen Sie nach M\u00f6glichkeit Screenshots des "
    "Fehlerereignisses bei.\n"
    "\n"
    "Programmversion: 2026.05.25.5\n"
    "Zeitpunkt: 2026-05-25 12:34:56\n"
    "\n"
    "Autostart-Diagnose:\n"
)


class ErrorReportMime(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="quarn-error-report-mime-")
        env = dict(os.environ, QUARN_ERROR_REPORT_MIME_OUT=cls.tmp)
        run = subprocess.run([APP_TESTS, "--gtest_filter=ErrorReportTest.WritesSamplesForTheMimeParser"],
                             env=env, capture_output=True, text=True, timeout=120)
        manifest = os.path.join(cls.tmp, "manifest.json")
        if run.returncode != 0 or not os.path.isfile(manifest):
            raise RuntimeError("the sample messages were not written:\n" + run.stdout + run.stderr)
        with open(manifest, encoding="utf-8") as f:
            cls.expected = {entry["file"]: entry for entry in json.load(f)}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(getattr(cls, "tmp", ""), ignore_errors=True)

    def raw(self, name):
        with open(os.path.join(self.tmp, name), "rb") as f:
            return f.read()

    def parsed(self, name):
        return email.message_from_bytes(self.raw(name), policy=email.policy.default)

    def test_both_samples_were_written(self):
        self.assertEqual(sorted(self.expected), ["report.eml", "sample.eml"])

    def test_headers(self):
        for name, expected in self.expected.items():
            with self.subTest(name):
                message = self.parsed(name)
                self.assertEqual(message["To"], expected["to"])
                self.assertEqual(str(message["Subject"]), expected["subject"])
                self.assertEqual(message["MIME-Version"], "1.0")
                self.assertIsNone(message["From"])
                self.assertIsNone(message["Date"])
                self.assertEqual(message.get_content_type(), "multipart/mixed")
                self.assertEqual(sorted(set(message.keys())), ["Content-Type", "MIME-Version", "Subject", "To"])

    def test_non_ascii_subject_is_encoded_in_several_short_encoded_words(self):
        raw = self.raw("sample.eml")
        header = re.search(rb"^Subject:.*?(?=^\S)", raw, re.M | re.S).group(0)
        self.assertTrue(header.isascii())
        words = re.findall(rb"=\?utf-8\?b\?[A-Za-z0-9+/=]*\?=", header)
        self.assertGreaterEqual(len(words), 3)
        self.assertTrue(all(len(word) <= 75 for word in words), words)
        self.assertRegex(self.expected["sample.eml"]["subject"], "[\u00e4\u00f6\u00fc\u00df\u20ac]")
        self.assertIn(b"Subject: QUARN Rudad Evuro Lite Fehlerbericht 2026.05.25.5\n", self.raw("report.eml"))

    def test_body_text_is_exact(self):
        for name, expected in self.expected.items():
            with self.subTest(name):
                body = self.parsed(name).get_body(preferencelist=("plain",))
                self.assertEqual(body.get_content_type(), "text/plain")
                self.assertEqual(body.get_content_charset(), "utf-8")
                self.assertEqual(body.get_content(), expected["body"])
        report_body = self.parsed("report.eml").get_body(preferencelist=("plain",)).get_content()
        self.assertTrue(report_body.startswith(BODY_START), report_body)
        self.assertTrue(report_body.endswith("- Installierter Autostart aktiv: Ja\n"), report_body)
        self.assertEqual(len(report_body.split("\n")), 19)

    def test_attachments_byte_for_byte_in_order_with_names_and_types(self):
        for name, expected in self.expected.items():
            with self.subTest(name):
                parts = list(self.parsed(name).iter_parts())
                self.assertIsNone(parts[0].get_content_disposition())
                attachments = parts[1:]
                self.assertEqual(len(attachments), len(expected["attachments"]))
                for part, want in zip(attachments, expected["attachments"]):
                    self.assertEqual(part.get_content_disposition(), "attachment")
                    self.assertEqual(part.get_filename(), want["file_name"])
                    self.assertEqual(part.get_content_type(), want["content_type"])
                    self.assertEqual(part.get_payload(decode=True), self.raw(want["data"]), want["file_name"])
        names = [a["file_name"] for a in self.expected["report.eml"]["attachments"]]
        self.assertEqual(names, ["quarn-faehre-tray-lite.log", "quarn-faehre-tray-lite-registry-report.json"])
        log = self.raw(self.expected["sample.eml"]["attachments"][0]["data"])
        self.assertIn(b"\xff\xfe", log)
        self.assertIn(b"\r\n", log)
        self.assertIn(b"\x00", log)

    def test_parser_finds_no_defects(self):
        for name in self.expected:
            with self.subTest(name):
                for part in self.parsed(name).walk():
                    self.assertEqual(part.defects, [], part.get_content_type())

    def test_lines_end_in_lf_and_stay_short(self):
        for name in self.expected:
            with self.subTest(name):
                raw = self.raw(name)
                self.assertNotIn(b"\r", raw)
                self.assertTrue(raw.endswith(b"\n"))
                lines = raw.split(b"\n")
                self.assertLessEqual(max(len(line) for line in lines), 998)
                self.assertLessEqual(max(len(line) for line in lines), 78)  # what this program writes
                self.assertTrue(raw.isascii())


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    APP_TESTS = sys.argv[1]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
