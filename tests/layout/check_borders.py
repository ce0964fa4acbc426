#!/usr/bin/env python3
"""Checks the borders between the libraries and the programs.

  check_borders.py includes SOURCE_DIR [PUBLIC_HEADERS_FILE]
      Every #include "x/y.h" of the tree names a header its file may use:
      one of its own library, a public one (PUBLIC_HEADERS_FILE, by default
      tests/layout/public_headers.txt, which says the rule), or, from a
      tests/ folder or bench/, a test helper.
  check_borders.py restore-link BUILD_DIR
      dbvault-restore is linked from its own objects and libraries that hold
      no backup, upload, window or console code.

Prints each breach and exits 1 when there is one."""

import os
import re
import sys

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+/[^"]+)"', re.M)
SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp")


def library(path):
    """The library a file of the tree belongs to: apps/<program>,
    tests/<folder>, or its top-level folder."""
    parts = path.split("/")
    if parts[0] in ("apps", "tests") and len(parts) > 2:
        return "/".join(parts[:2])
    return parts[0]


def is_test_code(path):
    parts = path.split("/")
    return "tests" in parts[:-1] or parts[0] == "bench"


def source_files(root):
    for folder, dirs, files in os.walk(root):
        # Build trees and hidden folders hold no sources of ours.
        dirs[:] = [d for d in dirs if not d.startswith(".") and
                   not os.path.exists(os.path.join(folder, d, "CMakeCache.txt"))]
        for name in files:
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def read_public(path):
    public = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                public.add(line)
    return public


def check_includes(root, public_file):
    public = read_public(public_file)
    breaches = []
    for header in sorted(public):
        if not os.path.isfile(os.path.join(root, header)):
            breaches.append(f"{os.path.relpath(public_file, root)}: {header} does not exist")
        elif is_test_code(header):
            breaches.append(f"{os.path.relpath(public_file, root)}: {header} is a test helper")
    for path in sorted(source_files(root)):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            header = m.group(1)
            if not os.path.isfile(os.path.join(root, header)):
                continue  # not one of ours
            line = text.count("\n", 0, m.start()) + 1
            where = f"{path}:{line}: {header}"
            if is_test_code(header):
                if not is_test_code(path):
                    breaches.append(f"{where}: a test helper in code that is no test")
            elif library(header) != library(path) and header not in public:
                breaches.append(f"{where}: private to {library(header)}/")
    return breaches


# What dbvault-restore must not be linked with: the backup run, the upload
# and registration, the window, slidepull, and the libraries only they need.
FORBIDDEN_LIBRARIES = re.compile(
    r"libdbv_backup\.a|libdbv_net\.a|libdbv_window\.a|libdbv_form_placement\.a|"
    r"libslidepull_core\.a|libQt6|libcurl")


def restore_link_inputs(build):
    """The objects and libraries dbvault-restore is linked from, from the
    Ninja or the Makefile generator's files."""
    ninja = os.path.join(build, "build.ninja")
    if os.path.isfile(ninja):
        with open(ninja, encoding="utf-8") as f:
            lines = f.read().split("\n")
        for i, line in enumerate(lines):
            if re.match(r"build bin/dbvault-restore\s*:", line):
                statement = line
                for more in lines[i + 1:]:
                    if not more.startswith(" "):
                        break
                    statement += "\n" + more
                # "build OUT: RULE EXPLICIT... | IMPLICIT... || ORDER-ONLY..."
                inputs = statement.split("\n", 1)[0].split(":", 1)[1].split("|", 1)[0].split()
                libraries = re.search(r"^\s*LINK_LIBRARIES = (.*)$", statement, re.M)
                return inputs[1:] + (libraries.group(1).split() if libraries else [])
    for folder, _, files in os.walk(build):
        if folder.endswith("dbvault-restore.dir") and "link.txt" in files:
            with open(os.path.join(folder, "link.txt"), encoding="utf-8") as f:
                return f.read().split()
    return None


def check_restore_link(build):
    inputs = restore_link_inputs(build)
    if inputs is None:
        return [f"{build}: no link command for dbvault-restore"]
    breaches = []
    for item in inputs:
        if FORBIDDEN_LIBRARIES.search(item):
            breaches.append(f"dbvault-restore is linked with {item}")
        elif item.endswith(".o") and "dbvault-restore.dir/" not in item:
            breaches.append(f"dbvault-restore is linked with another program's object {item}")
    if not any(item.endswith(".o") for item in inputs):
        breaches.append("dbvault-restore: no objects found in its link command")
    return breaches


def main(argv):
    if len(argv) >= 3 and argv[1] == "includes":
        root = os.path.abspath(argv[2])
        public_file = argv[3] if len(argv) > 3 else os.path.join(
            root, "tests", "layout", "public_headers.txt")
        breaches = check_includes(root, public_file)
    elif len(argv) == 3 and argv[1] == "restore-link":
        breaches = check_restore_link(argv[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for b in breaches:
        print(b)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
