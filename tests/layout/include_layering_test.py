#!/usr/bin/env python3
"""Every include in src/ points to the same folder or to one below it.

The folders stack from the portable base up to the application:
common < win32 < monitor < storage < alerting < shell < update < app.
A new folder must be placed in ORDER before it can be included from anywhere.
"""
from __future__ import annotations

import re
import sys
from pathlib import Path

ORDER = ["common", "win32", "monitor", "storage", "alerting", "shell", "update", "app"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z0-9_]+)/', re.MULTILINE)


def upward_includes(src: Path) -> list[str]:
    rank = {name: i for i, name in enumerate(ORDER)}
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".h", ".cpp", ".inc", ".c"}:
            continue
        room = path.relative_to(src).parts[0]
        if room not in rank:
            problems.append(f"{path}: folder '{room}' has no place in the order")
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if target not in rank:
                problems.append(f"{path}: includes from unknown folder '{target}'")
            elif rank[target] > rank[room]:
                problems.append(f"{path}: '{room}' includes from the higher folder '{target}'")
    return problems


def main() -> int:
    src = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / "src"
    problems = upward_includes(src)
    for problem in problems:
        print(problem)
    print(f"{len(problems)} upward include(s) in {src}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
