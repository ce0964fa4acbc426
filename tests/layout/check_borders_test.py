#!/usr/bin/env python3
"""The border check finds each kind of breach in a small tree made here,
and lets the legitimate includes pass."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_borders  # noqa: E402


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


BASE = {
    "zip/ZipArchiver.h": "",
    "zip/za_records.h": "",
    "zip/za_records.cpp": '#include "zip/za_records.h"\n',
    "zip/tests/zip_test_util.h": "",
    "zip/tests/records_test.cpp": '#include "zip/za_records.h"\n#include "zip/tests/zip_test_util.h"\n',
    "backup/run.cpp": '#include "zip/ZipArchiver.h"\n#include <zlib.h>\n#include "curl/curl.h"\n',
    "apps/dbvault-zip/tests/cli_test.cpp": '#include "zip/tests/zip_test_util.h"\n',
    "tests/layout/public_headers.txt": "# public\nzip/ZipArchiver.h\n",
}


class IncludesTest(unittest.TestCase):
    def breaches(self, extra, public=None):
        with tempfile.TemporaryDirectory() as root:
            files = dict(BASE)
            files.update(extra)
            if public is not None:
                files["tests/layout/public_headers.txt"] = public
            make_tree(root, files)
            # A build tree inside the source tree is not looked at.
            make_tree(root, {"build/CMakeCache.txt": "",
                             "build/gen/x.cpp": '#include "zip/za_records.h"\n'})
            return check_borders.check_includes(
                root, os.path.join(root, "tests/layout/public_headers.txt"))

    def test_cases(self):
        cases = [
            ("legitimate includes only", {}, None, []),
            ("another library's private header",
             {"backup/b.cpp": '\n#include "zip/za_records.h"\n'}, None,
             ["backup/b.cpp:2: zip/za_records.h: private to zip/"]),
            ("a program's front end is no part of the library",
             {"apps/dbvault-zip/main.cpp": '#include "zip/za_records.h"\n'}, None,
             ["apps/dbvault-zip/main.cpp:1: zip/za_records.h: private to zip/"]),
            ("another program's header",
             {"apps/a/x.h": "", "apps/b/y.cpp": '#include "apps/a/x.h"\n'}, None,
             ["apps/b/y.cpp:1: apps/a/x.h: private to apps/a/"]),
            ("a test helper in production code",
             {"backup/c.cpp": '#include "zip/tests/zip_test_util.h"\n'}, None,
             ["backup/c.cpp:1: zip/tests/zip_test_util.h: a test helper in code that is no test"]),
            ("a listed header that does not exist", {}, "zip/ZipArchiver.h\nzip/gone.h\n",
             ["tests/layout/public_headers.txt: zip/gone.h does not exist"]),
        ]
        for what, extra, public, expected in cases:
            with self.subTest(what):
                self.assertEqual(self.breaches(extra, public), expected)


class RestoreLinkTest(unittest.TestCase):
    def breaches(self, libraries, objects="apps/dbvault-restore/CMakeFiles/dbvault-restore.dir/m.o"):
        with tempfile.TemporaryDirectory() as build:
            make_tree(build, {"build.ninja":
                              "build other: phony\n"
                              f"build bin/dbvault-restore: CXX_EXECUTABLE_LINKER__x {objects}"
                              " | restore/libdbv_restore.a || restore/libdbv_restore.a\n"
                              "  FLAGS = -O2\n"
                              f"  LINK_LIBRARIES = {libraries}\n"
                              "  TARGET_FILE = bin/dbvault-restore\n"})
            return check_borders.check_restore_link(build)

    def test_cases(self):
        cases = [
            ("restore and what it needs", "restore/libdbv_restore.a zip/libdbv_zip.a", None, []),
            ("the backup library", "restore/libdbv_restore.a backup/libdbv_backup.a", None,
             ["dbvault-restore is linked with backup/libdbv_backup.a"]),
            ("the upload library", "net/libdbv_net.a /usr/lib/x86_64-linux-gnu/libcurl.so", None,
             ["dbvault-restore is linked with net/libdbv_net.a",
              "dbvault-restore is linked with /usr/lib/x86_64-linux-gnu/libcurl.so"]),
            ("the window", "apps/dbvault/libdbv_window.a /usr/lib/libQt6Widgets.so.6", None,
             ["dbvault-restore is linked with apps/dbvault/libdbv_window.a",
              "dbvault-restore is linked with /usr/lib/libQt6Widgets.so.6"]),
            ("the console's objects", "restore/libdbv_restore.a",
             "apps/dbvault-restore/CMakeFiles/dbvault-restore.dir/m.o "
             "apps/dbvault-run/CMakeFiles/dbvault-run.dir/console_progress.cpp.o",
             ["dbvault-restore is linked with another program's object "
              "apps/dbvault-run/CMakeFiles/dbvault-run.dir/console_progress.cpp.o"]),
        ]
        for what, libraries, objects, expected in cases:
            with self.subTest(what):
                if objects is None:
                    self.assertEqual(self.breaches(libraries), expected)
                else:
                    self.assertEqual(self.breaches(libraries, objects), expected)


if __name__ == "__main__":
    unittest.main()
