#!/usr/bin/python3
"""Shows that check-layers.py catches what it is for, on small source trees of its own."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check-layers.py")

# A tree that keeps to the layers; each case adds one file to it.
BASE = {
    "core/result.hpp": "#include <string>\n",
    "codec/json/value.hpp": '#include "core/result.hpp"\n',
    "platform/files.hpp": '#include "codec/json/value.hpp"\n',
    "zav/i18n/i18n.hpp": '#include "platform/files.hpp"\n',
    "shared/http/client.cpp": '#include <curl/curl.h>\n#include "zav/i18n/i18n.hpp"\n',
    "effects/engine.hpp": '#include "shared/http/client.hpp"\n',
    "ai/intent.cpp": '#include "effects/engine.hpp"\n',
    "app/main.cpp": '#include <gtk/gtk.h>\n#include "ai/intent.hpp"\n',
    "platform/linux/x.cpp": "#include <X11/Xlib.h>\n",
}

CASES = [
    # (name, added file, its text, the fault expected or None)
    ("a feature uses another", "donations/alert.cpp", '#include "ai/intent.hpp"\n', None),
    ("codec includes a feature record", "codec/records/payloads.hpp", '#include "app/log_entry.hpp"\n',
     'codec/ includes "app/log_entry.hpp" from a layer above it'),
    ("core includes the codec", "core/x.cpp", '#include "codec/json/value.hpp"\n', "from a layer above it"),
    ("platform includes zav", "platform/y.cpp", '  #  include "zav/i18n/i18n.hpp"\n', "from a layer above it"),
    ("a feature includes the app", "music/q.cpp", '#include "app/state.hpp"\n', "from a layer above it"),
    ("feature folders in a circle", "effects/uses_ai.cpp", '#include "ai/intent.hpp"\n', "in a circle"),
    ("X11 in a feature", "effects/keys.cpp", "#include <X11/keysym.h>\n", "belongs in"),
    ("GTK in zav", "zav/shell.cpp", "#include <gtk/gtk.h>\n", "belongs in"),
    ("a folder outside the table", "extras/x.cpp", '#include "core/result.hpp"\n', "no place in the layer table"),
]


def run(files):
    with tempfile.TemporaryDirectory(prefix="check-layers-") as root:
        for rel, text in files.items():
            path = os.path.join(root, "src", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        p = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
        return p.returncode, p.stdout + p.stderr


def main():
    failures = []
    code, out = run(BASE)
    if code != 0:
        failures.append(f"the clean tree fails: {out}")
    for name, rel, text, expected in CASES:
        code, out = run({**BASE, rel: text})
        if expected is None and code != 0:
            failures.append(f"{name}: reported {out!r}")
        if expected is not None and (code != 1 or expected not in out or rel not in out and "circle" not in out):
            failures.append(f"{name}: expected {expected!r}, got {code} {out!r}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
