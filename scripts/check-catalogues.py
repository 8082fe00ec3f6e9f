#!/usr/bin/python3
"""Checks the message catalogues of ui/i18n against each other and against the keys in use.

Fails (exit 1) on:
  - a catalogue file that is not valid JSON, repeats a member, or holds anything but strings and
    objects (the catalogue format);
  - a key present in one language of a catalogue (kit or app) but not in another;
  - a placeholder {name} of the English text missing from, or added in, another language;
  - a plural entry without "other";
  - a key used by the code or the pages that some language does not have.

Keys in use:
  - back end (src/**/*.cpp, *.hpp, tests excluded): every string literal that is a whole dotted
    lower-case key ("music.player_error") whose first part is a catalogue group, unless its last part
    is a file extension ("keyring.json") or its line says "not a message key";
  - pages (ui/**/*.html, *.js): data-i18n, data-i18n-title, data-i18n-placeholder and
    data-i18n-aria-label attributes, and the literal first key argument of t(), tr(),
    pageTranslate() and pageTranslateIn(lang, ...); in the OBS pages (ui/music/) data-t,
    data-t-title, data-t-aria, data-title and tr(), under "overlay.".
Keys built at run time ("live.net." + state) are not seen; keep their texts complete by hand.
"""
import argparse
import json
import os
import re
import sys

LANGS = ("ru", "uk", "en")
CATALOGUES = ("kit", "app")
PLURAL_FORMS = {"zero", "one", "two", "few", "many", "other"}

# Groups of the back end's and the pages' catalogues; a key of another group in the code is not
# taken for a message key unless a catalogue file has that group.
KNOWN_GROUPS = {
    # shared kit
    "lang", "keyring", "twitch", "updates", "help", "tutor",
    # program, back end
    "tray", "binds", "gsi", "ai", "common", "control", "bridge", "start", "window", "river", "hub",
    "net", "irc", "chat", "sources", "alerts", "donations", "effects", "media", "overlay_err",
    "music", "points", "twitch_events", "rewards", "rules", "voice", "tts", "overlay", "server",
    "roulette",
    # program, pages
    "live", "keys", "setup", "games", "app", "tips", "tours", "tabs", "bar", "theme",
}
FILE_EXTENSIONS = {
    "json", "lock", "tmp", "bad", "html", "htm", "js", "mjs", "css", "txt", "cfg", "vdf", "exe", "png",
    "svg", "ico", "jpg", "jpeg", "gif", "webp", "mp3", "mp4", "wav", "ogg", "webm", "woff", "woff2",
    "ttf", "ps1", "desktop", "log", "md", "py", "sh", "cpp", "hpp", "so", "dll", "tv", "com", "net",
    "org", "io",
}

KEY_RE = r"[a-z][a-z0-9_]*(?:\.[a-z0-9_]+)+"
CPP_LITERAL = re.compile(r'(?<![A-Za-z0-9_])"(' + KEY_RE + r')"')
PAGE_ATTR = re.compile(r'data-i18n(?:-title|-placeholder|-aria-label)?\s*=\s*(["\'])(' + KEY_RE + r')\1')
# el(..., {data: {i18n: 'key'}}) and its title, placeholder and aria-label forms.
PAGE_DATA = re.compile(r'(?<![A-Za-z0-9_$])i18n(?:Title|Placeholder|AriaLabel)?\s*:\s*(["\'])(' + KEY_RE + r')\1')
PAGE_CALL = re.compile(r'(?<![A-Za-z0-9_$.])(?:t|tr|pageTranslate)\(\s*(["\'`])(' + KEY_RE + r')\1')
# The OBS pages under ui/music/ name their texts without the "overlay." that the server's strings
# carry, in data-t, data-t-title, data-t-aria and data-title and in tr().
OBS_PAGE_ATTR = re.compile(r'data-(?:t|t-title|t-aria|title)\s*=\s*(["\'])(' + KEY_RE + r')\1')
PAGE_CALL_IN = re.compile(r'(?<![A-Za-z0-9_$.])pageTranslateIn\([^,()]*,\s*(["\'`])(' + KEY_RE + r')\1')
PLACEHOLDER = re.compile(r"\{([A-Za-z0-9_]+)\}")


class Problems:
    def __init__(self):
        self.lines = []

    def add(self, text):
        self.lines.append(text)


def no_duplicates(path, problems):
    def hook(pairs):
        seen = set()
        for name, _ in pairs:
            if name in seen:
                problems.add(f"{path}: member {name!r} given twice")
            seen.add(name)
        return dict(pairs)

    return hook


def flatten(prefix, value, out, path, problems):
    if isinstance(value, str):
        if not prefix:
            problems.add(f"{path}: the top level must be an object")
        out[prefix] = value
        return
    if isinstance(value, dict):
        if (prefix and value and "other" in value and all(k in PLURAL_FORMS for k in value)
                and all(isinstance(v, str) for v in value.values())):
            out[prefix] = dict(value)
            return
        if prefix and value and all(k in PLURAL_FORMS for k in value) and "other" not in value:
            problems.add(f"{path}: {prefix}: a plural entry needs \"other\"")
        for name, member in value.items():
            flatten(f"{prefix}.{name}" if prefix else name, member, out, path, problems)
        return
    problems.add(f"{path}: {prefix}: only strings and objects are allowed")


def load_catalogues(root, problems):
    """{catalogue: {lang: {key: text or {form: text}}}}"""
    result = {}
    for cat in CATALOGUES:
        result[cat] = {}
        for lang in LANGS:
            path = os.path.join(root, "ui", "i18n", cat, f"{lang}.json")
            rel = os.path.relpath(path, root)
            entries = {}
            try:
                with open(path, encoding="utf-8") as f:
                    data = json.load(f, object_pairs_hook=no_duplicates(rel, problems))
            except FileNotFoundError:
                problems.add(f"{rel}: missing")
                data = {}
            except (ValueError, UnicodeDecodeError) as e:
                problems.add(f"{rel}: not valid JSON: {e}")
                data = {}
            if not isinstance(data, dict):
                problems.add(f"{rel}: the top level must be an object")
                data = {}
            flatten("", data, entries, rel, problems)
            result[cat][lang] = entries
    return result


def placeholders(entry):
    texts = entry.values() if isinstance(entry, dict) else [entry]
    names = set()
    for t in texts:
        names.update(PLACEHOLDER.findall(t))
    return names


def check_languages(catalogues, problems):
    for cat, by_lang in catalogues.items():
        all_keys = set().union(*(set(e) for e in by_lang.values()))
        for key in sorted(all_keys):
            missing = [lang for lang in LANGS if key not in by_lang[lang]]
            if missing:
                problems.add(f"ui/i18n/{cat}: {key}: no text in {', '.join(missing)}")
                continue
            want = placeholders(by_lang["en"][key])
            for lang in ("ru", "uk"):
                have = placeholders(by_lang[lang][key])
                if have != want:
                    problems.add(f"ui/i18n/{cat}/{lang}.json: {key}: placeholders {sorted(have)} "
                                 f"differ from English {sorted(want)}")


def walk(root, top, extensions, skip_dirs=()):
    base = os.path.join(root, top)
    for folder, dirs, files in os.walk(base):
        dirs[:] = sorted(d for d in dirs if d not in skip_dirs and not d.startswith("."))
        for name in sorted(files):
            if name.endswith(extensions):
                yield os.path.join(folder, name)


def code_keys(root, groups):
    used = {}
    for path in walk(root, "src", (".cpp", ".hpp")):
        if path.endswith(("_test.cpp", "_test.hpp")):
            continue
        rel = os.path.relpath(path, root)
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                if "not a message key" in line:
                    continue
                for key in CPP_LITERAL.findall(line):
                    parts = key.split(".")
                    if parts[0] in groups and parts[-1] not in FILE_EXTENSIONS:
                        used.setdefault(key, f"{rel}:{number}")
    return used


def page_keys(root):
    used = {}
    for path in walk(root, "ui", (".html", ".js", ".mjs"), skip_dirs=("tests", "node_modules")):
        rel = os.path.relpath(path, root)
        with open(path, encoding="utf-8", errors="replace") as f:
            obs_page = rel.startswith(os.path.join("ui", "music") + os.sep)
            for number, line in enumerate(f, 1):
                if obs_page:
                    for pattern in (OBS_PAGE_ATTR, PAGE_CALL):
                        for _, key in pattern.findall(line):
                            used.setdefault("overlay." + key, f"{rel}:{number}")
                    continue
                for pattern in (PAGE_ATTR, PAGE_DATA, PAGE_CALL, PAGE_CALL_IN):
                    for _, key in pattern.findall(line):
                        used.setdefault(key, f"{rel}:{number}")
    return used


def texts_of(entry):
    return list(entry.values()) if isinstance(entry, dict) else [entry]


def check_apostrophes(catalogues, problems):
    """One apostrophe per language: ' and ’ mixed read as two spellings of one word."""
    for lang in LANGS:
        seen = {"'": [], "\u2019": []}
        for cat in CATALOGUES:
            for key, entry in sorted(catalogues[cat][lang].items()):
                for text in texts_of(entry):
                    for mark in seen:
                        if mark in text:
                            seen[mark].append(f"{cat}:{key}")
        if seen["'"] and seen["\u2019"]:
            fewer = min(seen, key=lambda m: len(seen[m]))
            problems.add(f"ui/i18n/*/{lang}.json: mixes apostrophes: {fewer!r} in {', '.join(sorted(set(seen[fewer])))}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    problems = Problems()
    catalogues = load_catalogues(root, problems)
    check_languages(catalogues, problems)
    check_apostrophes(catalogues, problems)

    groups = set(KNOWN_GROUPS)
    for by_lang in catalogues.values():
        for entries in by_lang.values():
            groups.update(k.split(".")[0] for k in entries)

    for kind, used in (("code", code_keys(root, groups)), ("page", page_keys(root))):
        for key, where in sorted(used.items()):
            missing = [lang for lang in LANGS if not any(key in catalogues[c][lang] for c in CATALOGUES)]
            if missing:
                problems.add(f"{where}: {kind} key {key}: no text in {', '.join(missing)}")

    for line in problems.lines:
        print(line)
    if problems.lines:
        print(f"check-catalogues: {len(problems.lines)} problem(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
