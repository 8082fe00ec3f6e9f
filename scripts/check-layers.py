#!/usr/bin/env python3
"""Checks that every include under src/ keeps to the layers: a folder includes only the folders
below it (core <- codec <- net, platform <- zav <- shared <- the feature folders <- app), the
feature folders include each other without a cycle, and only the folders that wrap GTK, WebKit,
X11 and libcurl include their headers. Prints each include that breaks a rule; exits 1 if any does."""

import argparse
import pathlib
import re
import sys

CORE = {"core"}
CODEC = CORE | {"codec"}
LOW = CODEC | {"net", "platform"}
ZAV = LOW | {"zav"}
SHARED = ZAV | {"shared"}
FEATURES = {"donations", "effects", "roulette", "points", "twitch_events", "chat", "voice", "music", "ai"}

# What each top folder of src/ may include besides itself.
ALLOWED = {
    "core": set(),
    "codec": CORE,
    "net": CODEC,
    "platform": CODEC,
    "zav": LOW,
    "shared": ZAV,
    **{f: SHARED | FEATURES for f in FEATURES},
    "app": SHARED | FEATURES,
}

# Headers of the desktop framework and the system libraries, and the folders that may include them.
SYSTEM = [
    (re.compile(r"(gtk|gdk|webkit2?|JavaScriptCore|jsc|libsoup)/"), ("platform/linux/", "app/")),
    (re.compile(r"glib|gio/"), ("platform/linux/", "app/")),
    (re.compile(r"X11/"), ("platform/linux/", "app/")),
    (re.compile(r"curl/"), ("platform/linux/", "shared/http/")),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def check(src: pathlib.Path) -> list[str]:
    faults = []
    edges: dict[str, set[str]] = {}
    folders = {p.name for p in src.iterdir() if p.is_dir()}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h", ".cc") or not path.is_file():
            continue
        rel = path.relative_to(src).as_posix()
        top = rel.split("/", 1)[0]
        text = path.read_text(encoding="utf-8", errors="replace")
        for m in INCLUDE.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            kind, target = m.group(1), m.group(2)
            if kind == "<":
                for pattern, owners in SYSTEM:
                    if pattern.match(target) and not rel.startswith(owners):
                        faults.append(f"src/{rel}:{line}: <{target}> belongs in {' or '.join(owners)}")
                continue
            to = target.split("/", 1)[0]
            if "/" not in target or to not in folders or to == top:
                continue
            if top not in ALLOWED:
                faults.append(f"src/{rel}:{line}: folder {top}/ has no place in the layer table")
                continue
            if to not in ALLOWED[top]:
                faults.append(f"src/{rel}:{line}: {top}/ includes \"{target}\" from a layer above it")
                continue
            edges.setdefault(top, set()).add(to)
    # The feature folders may use each other, but never in a circle.
    state: dict[str, int] = {}

    def visit(node: str, trail: list[str]) -> None:
        state[node] = 1
        for nxt in sorted(edges.get(node, ())):
            if nxt not in FEATURES:
                continue
            if state.get(nxt) == 1:
                cycle = trail[trail.index(nxt):] + [nxt] if nxt in trail else [node, nxt]
                faults.append("feature folders include each other in a circle: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = 2

    for f in sorted(FEATURES):
        if f not in state:
            visit(f, [f])
    return faults


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", default=pathlib.Path(__file__).resolve().parent.parent, type=pathlib.Path)
    args = parser.parse_args()
    faults = check(args.root / "src")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
