#!/usr/bin/python3
"""Shows that check-catalogues.py catches what it is for, on a temporary copy of the catalogues."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, ".."))
CHECK = os.path.join(HERE, "check-catalogues.py")


def run(root):
    p = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def fresh_copy():
    root = tempfile.mkdtemp(prefix="check-catalogues-")
    shutil.copytree(os.path.join(ROOT, "ui", "i18n"), os.path.join(root, "ui", "i18n"))
    os.makedirs(os.path.join(root, "src", "x"))
    return root


def edit(root, cat, lang, change):
    path = os.path.join(root, "ui", "i18n", cat, f"{lang}.json")
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    change(data)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False, indent=2)


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def drop_updates_downloading(d):
    del d["updates"]["downloading"]


def drop_error_placeholder(d):
    d["keyring"]["busy"] = "занято"


def mix_apostrophes(d):
    d["keyring"]["busy"] = d["keyring"]["busy"] + " (з'єднання)"


CASES = [
    # (name, set-up, expected exit code, text the report must hold)
    ("unchanged copy", lambda r: None, 0, ""),
    ("a key removed from one language",
     lambda r: edit(r, "kit", "uk", drop_updates_downloading), 1, "updates.downloading: no text in uk"),
    ("two apostrophes in one language",
     lambda r: edit(r, "kit", "uk", mix_apostrophes), 1, "uk.json: mixes apostrophes"),
    ("a placeholder lost in translation",
     lambda r: edit(r, "kit", "ru", drop_error_placeholder), 1, "keyring.busy: placeholders"),
    ("a code key without text",
     lambda r: write(r, "src/x/a.cpp", 'auto f = fail("twitch.nowhere", {});\n'), 1, "code key twitch.nowhere"),
    ("a code key that has text, file names and test keys ignored",
     lambda r: (write(r, "src/x/a.cpp", 'tr("twitch.timeout"); open("keyring.json"); "keyring.lock";\n'),
                write(r, "src/x/a_test.cpp", 'tr("twitch.only_in_tests");\n')), 0, ""),
    ("a page key without text",
     lambda r: write(r, "ui/main/x.html", '<b data-i18n-title="tabs.nowhere"></b>\n'), 1, "page key tabs.nowhere"),
    ("a page call without text",
     lambda r: write(r, "ui/main/x.js", "el.textContent = pageTranslateIn(lang, 'bar.nowhere');\n"), 1,
     "page key bar.nowhere"),
    ("a number in a catalogue",
     lambda r: edit(r, "app", "en", lambda d: d.update({"bad": {"n": 1}})), 1,
     "bad.n: only strings and objects are allowed"),
]


def main():
    failures = 0
    for name, setup, want_code, want_text in CASES:
        root = fresh_copy()
        try:
            setup(root)
            code, report = run(root)
            if code != want_code or want_text not in report:
                failures += 1
                print(f"FAIL {name}: exit {code} (want {want_code})\n{report}")
            else:
                print(f"ok   {name}")
        finally:
            shutil.rmtree(root)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
