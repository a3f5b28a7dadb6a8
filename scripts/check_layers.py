#!/usr/bin/env python3
"""Refuses an include against the direction of the layers.

Each source file under src/ belongs to one layer (one static library); a layer may include its
own headers and those of the layers below it, nothing else. Only src/platform may include a
platform header, and only the test-only parts (a testing/ folder) include a testing/ header.
Usage: check_layers.py SOURCE_DIR [STAMP_FILE]
"""
import pathlib
import re
import sys

# Lowest first. A file belongs to the first layer whose pattern matches its path below src/.
LAYERS = [
    ("platform", [r"platform/.*"]),
    ("status", [r"main/status\.(h|cpp)", r"main/app_identity\.h"]),
    ("engine_call", [r"engine/engine_call\.(h|cpp)", r"engine/engine_interface\.h"]),
    ("cuentas", [r"cuentas/.*"]),
    ("engine", [r"engine/.*"]),
    ("shell", [r"main/.*"]),
]

# What each layer may include, itself included.
ALLOWED = {
    "platform": {"platform"},
    "status": {"platform", "status"},
    "engine_call": {"platform", "engine_call"},
    "cuentas": {"platform", "engine_call", "cuentas"},
    "engine": {"platform", "status", "engine_call", "cuentas", "engine"},
    "shell": {"platform", "status", "engine_call", "cuentas", "engine", "shell"},
}

# System headers that belong behind src/platform.
PLATFORM_HEADERS = re.compile(
    r"(gtk|gdk|glib|gio|webkit2?|JavaScriptCore|jsc|curl|openssl|zip|png|brotli|X11|"
    r"sys|arpa|netinet)/|"
    r"(unistd|fcntl|poll|dlfcn|pwd|signal|spawn|dirent|netdb|pthread|termios|zip|png|"
    r"windows|winsock2|ws2tcpip|shlobj|bcrypt)\.h$")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)


def layer_of(relative):
    for name, patterns in LAYERS:
        if any(re.fullmatch(p, relative) for p in patterns):
            return name
    return None


def main():
    source = pathlib.Path(sys.argv[1]) / "src"
    faults = []
    for path in sorted(source.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        relative = path.relative_to(source).as_posix()
        layer = layer_of(relative)
        if layer is None:
            continue
        text = path.read_text(encoding="utf-8")
        for match in INCLUDE.finditer(text):
            kind, target = match.groups()
            line = text.count("\n", 0, match.start()) + 1
            where = f"src/{relative}:{line}"
            if kind == "<":
                if layer != "platform" and PLATFORM_HEADERS.search(target):
                    faults.append(f"{where}: platform header <{target}> outside src/platform")
                continue
            if not (source / target).is_file():
                continue  # generated headers such as build_settings.h
            if "/testing/" in f"/{target}" and "/testing/" not in f"/{relative}":
                faults.append(f"{where}: \"{target}\" is for tests only")
                continue
            target_layer = layer_of(target)
            if target_layer not in ALLOWED[layer]:
                faults.append(f"{where}: the {layer} layer may not include \"{target}\" "
                              f"({target_layer} layer)")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    if len(sys.argv) > 2:
        pathlib.Path(sys.argv[2]).write_text("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
