#!/usr/bin/env python3
"""The installed program: `cmake --install` into a fresh prefix, then the engine road against the
installed executable as it lies (its extension in lib/quorvel-launcher, the engine in bin/app).

Usage: installed.py CMAKE BUILD_DIR ARTIFACTS_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    if len(sys.argv) < 4:
        sys.exit("usage: %s CMAKE BUILD_DIR ARTIFACTS_DIR" % sys.argv[0])
    cmake = sys.argv[1]
    build, artifacts = os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    prefix = tempfile.mkdtemp(prefix="quorvel-prefix-")
    try:
        subprocess.run([cmake, "--install", build, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL, timeout=300)
        launcher = os.path.join(prefix, "bin", "quorvel-launcher")
        for path in (launcher, os.path.join(prefix, "lib", "quorvel-launcher",
                                            "libquorvel-webext.so"),
                     os.path.join(prefix, "bin", "app", "launcher.py")):
            if not os.path.isfile(path):
                sys.exit("not installed: " + path)
        with open(launcher, "rb") as f:
            if (build + "/webext").encode() in f.read():
                sys.exit("the installed program names the build tree's extension folder")
        code = subprocess.run([sys.executable, os.path.join(HERE, "test_engine_road.py"),
                               launcher, os.path.join(artifacts, "installed")]).returncode
        sys.exit(code)
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    main()
