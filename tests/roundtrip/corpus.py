#!/usr/bin/python3
"""Round-trip corpus: tables nobody on this project wrote, dumped and restored.

Each case is loaded into a fresh database, dumped with dbvault-dump (or
backed up whole with dbvault-run), restored with a plain
`mariadb NEWDB < file.sql` into another fresh database, and the two are
compared: every base table's rows (all columns, invisible ones too, raw bytes
through HEX(), TIMESTAMPs read in UTC), SHOW CREATE TABLE, and the views,
triggers and routines where the dump was asked for them.  A case that does not
restore exactly is run through mariadb-dump the same way: when that fails on
the same tables or objects the case is recorded as failing with mariadb-dump
as well, every other failure is a finding.

The cases come from two places:
  * the table-building statements of the server's own test scripts
    (Debian's mariadb-test-data package, /usr/share/mysql/mysql-test): every
    run of CREATE/ALTER/INSERT/... statements up to the next DROP of a table
    is one case, named FILE:LINE after the line of its first CREATE TABLE
    (LINE/INCLUDELINE when it comes from an include file);
  * the public "sakila" sample database (schema, rows, views, triggers,
    procedures and functions), read from the shared data folder;
  * our own reproductions (OWN_CASES, named own:NAME), run in every variant;
    these must restore exactly even where mariadb-dump fails too.

Usage:
  corpus.py --quick            the fixed short list (QUICK_CASES and OWN_CASES); exit 1 on a
                               failure that is not listed in expected_failures.txt
                               or on a listed one that passes
  corpus.py --full             every case of every selected test script and sakila
  corpus.py --case ID ...      the named cases (FILE:LINE, FILE for all of a file, sakila,
                               own:NAME)
  corpus.py --sql FILE ...     each SQL file is one case (a reproduction)
  corpus.py --list             print the case names and exit
Options: --env FILE (default $DBV_SERVICES_ENV), --bin DIR (folder of
dbvault-dump and dbvault-run, default $DBV_BIN_DIR or build/bin), --variant
NAME (repeatable; see VARIANTS), --jobs N, --per-file N (with --full: the first
N cases of each script), --report FILE (a Markdown table of every result,
written as results come in), --keep (leave the databases), --verbose.
"""

import argparse
import multiprocessing
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

import pymysql

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TEST_DATA = "/usr/share/mysql/mysql-test"

# Test scripts whose tables make the corpus: dump, type, character-set, GIS,
# invisible-column, sequence, keyword, generated-column, partition and
# system-versioning tests.
MAIN_PATTERNS = [
    r"mysqldump.*", r"type_.*", r"ctype_.*", r"gis.*", r"invisible.*", r"sequence.*",
    r"keywords", r"reserved.*", r"partition.*", r"gcol.*", r"vcol.*",
]
SUITES = ["sql_sequence", "gcol", "vcol", "innodb_gis", "versioning", "parts"]

# The quick form: a fixed short list that touches invisible columns, views
# on views, routines and triggers under other SQL modes, line breaks in
# names, spatial values, TIMESTAMPs, FLOATs, utf8mb4 text, sequences and
# system-versioned tables.
QUICK_CASES = [
    "main/invisible_field.test:36",
    "main/mysqldump.test:890",
    "main/mysqldump.test:1026",
    "main/mysqldump.test:2739",
    "main/mysqldump-nl.test:16",
    "main/gis.test:8",
    "main/type_timestamp.test:12",
    "main/type_float.test:16",
    "main/ctype_utf8mb4.test:118",
    "suite/sql_sequence/create.test:12",
    "suite/versioning/t/select.test:86",
]

# Our own reproductions of faults found outside the server's test scripts.
# Each runs in every variant (latin5 included) unless --variant names some,
# in the quick form and the whole corpus alike.  Statements are UTF-8 and run
# through a utf8mb4 session; an ALTER DATABASE without a name changes the
# case's own database.
OWN_CASES = {
    # Turkish names in a latin5 database: tables read with SELECT * and by a
    # column list (FLOAT, invisible column), columns, a view, a trigger and a
    # routine.
    "own:turkish-names": [
        "ALTER DATABASE CHARACTER SET latin5 COLLATE latin5_turkish_ci",
        "CREATE TABLE `ürün` (id INT PRIMARY KEY, `şehir` VARCHAR(20), `ağırlık` INT)",
        "INSERT INTO `ürün` VALUES (1, 'İzmir', 3), (2, 'Çığ', NULL), (3, NULL, 0)",
        "CREATE TABLE `çiğ` (id INT, `fıyat` FLOAT, `gizli` INT INVISIBLE)",
        "INSERT INTO `çiğ` (id, `fıyat`, `gizli`) VALUES (1, 0.1, 7), (2, NULL, NULL)",
        "CREATE VIEW `görünüm` AS SELECT `şehir` FROM `ürün` WHERE id < 3",
        "CREATE TRIGGER `ürün_öncesi` BEFORE INSERT ON `ürün` FOR EACH ROW "
        "SET NEW.`ağırlık` = IFNULL(NEW.`ağırlık`, 0)",
        "CREATE PROCEDURE `sayı`() SELECT COUNT(*) FROM `ürün`",
    ],
    # Names holding a CR, an LF and a CR LF.
    "own:line-breaks": [
        "CREATE TABLE `c\rd` (id INT, `x\ry` INT)",
        "INSERT INTO `c\rd` VALUES (1, 2)",
        "CREATE TABLE `a\nb` (id INT, `u\nv` VARCHAR(10))",
        "INSERT INTO `a\nb` VALUES (3, 'p\r\nq')",
        "CREATE TABLE `e\r\nf` (id INT, `g\r\nh` INT)",
        "INSERT INTO `e\r\nf` VALUES (4, 5)",
        "CREATE VIEW `v\r\nw` AS SELECT id AS `i\rj` FROM `c\rd`",
    ],
    # Codes of a column's character set that Unicode (or latin5) has no
    # character for, one per character set that has such codes, beside text
    # that converts exactly; an empty value and a NULL.
    "own:unmapped-codes": [
        "CREATE TABLE far_east (id INT PRIMARY KEY, "
        + ", ".join("`%s` VARCHAR(8) CHARACTER SET %s" % (cs, cs) for cs in (
            "big5", "gbk", "sjis", "cp932", "euckr", "gb2312", "eucjpms", "ujis")) + ")",
        # big5 C840, gbk A1A1 ... as the server's tests hold them; then
        # the same codes between plain letters; then text that converts.
        "INSERT INTO far_east VALUES (1, 0xC840, 0xA1A1, 0x878A, 0x81AD, 0xA2E6, 0xA2A1, "
        "0x8FA2B7, 0xA2AF), (2, 0x61C84062, 0x61A1A162, 0x61878A62, 0x6181AD62, 0x61A2E662, "
        "0x61A2A162, 0x618FA2B762, 0x61A2AF62), (3, 0xA4A4, 0xB0A1, 0x8140, 0x8140, 0xB0A1, "
        "0xB0A1, 0xA4A2, 0xA4A2), (4, '', '', '', '', '', '', '', ''), "
        "(5, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
        "CREATE TABLE one_byte (id INT PRIMARY KEY, "
        + ", ".join("`%s` CHAR(3) CHARACTER SET %s" % (cs, cs) for cs in (
            "ascii", "armscii8", "cp1250", "cp1251", "cp1256", "cp1257", "dec8", "geostd8",
            "greek", "hebrew", "hp8", "swe7", "tis620", "latin1")) + ", "
        "e ENUM('x', 'y') CHARACTER SET cp1250, u TEXT CHARACTER SET utf8mb4)",
        "INSERT INTO one_byte VALUES (1, 0x80, 0xA4, 0x81, 0x98, 0x8A, 0x81, 0xA4, 0x81, 0xA4, "
        "0xA1, 0xFF, 0x7F, 0xA0, 0x81, 'x', '€ 中文 İ'), (2, 'a', 'a', 'a', 'a', 'a', 'a', 'a', "
        "'a', 'a', 'a', 'a', 'a', 'a', 'a', 'y', 'ş')",
    ],
    # Rows that a CHECK constraint added after them refuses.
    "own:late-check": [
        "CREATE TABLE checked (a INT CHECK (a < 10), b INT)",
        "SET SESSION check_constraint_checks = 0",
        "INSERT INTO checked VALUES (1, 1), (20, 2)",
        "ALTER TABLE checked ADD CONSTRAINT b_small CHECK (b < 2)",
    ],
    # Dates the server took under ALLOW_INVALID_DATES, in rows and defaults.
    "own:invalid-dates": [
        "SET SESSION sql_mode = 'ALLOW_INVALID_DATES'",
        "CREATE TABLE d (a DATETIME(6), b DATE DEFAULT '2001-02-30', c DATE)",
        "INSERT INTO d (a, c) VALUES ('2001-02-29 23:59:59.999999', '2004-04-31'), "
        "('2001-02-28 23:59:59.999999', '2004-04-30')",
    ],
    # A column whose default takes the next value of a sequence.
    "own:sequence-default": [
        "CREATE SEQUENCE s1",
        "CREATE TABLE t1 (a INT DEFAULT NEXTVAL(s1), b INT)",
        "INSERT INTO t1 (b) VALUES (1), (2)",
        "INSERT INTO t1 VALUES (10, 3)",
        "CREATE TABLE t2 (a INT DEFAULT (PREVIOUS VALUE FOR s1), b INT)",
        "INSERT INTO t2 (b) VALUES (1)",
        # A table whose name sorts before its sequence's.
        "CREATE SEQUENCE zs",
        "CREATE TABLE a1 (a INT DEFAULT NEXTVAL(zs), b INT)",
        "INSERT INTO a1 (b) VALUES (1)",
    ],
    # DOUBLE at the ends of its range, with and without a given precision
    # (DOUBLE(200,0) is shown with 200 digits, more than a decimal literal
    # may hold).
    "own:double-limits": [
        "CREATE TABLE dl (a DOUBLE(200,0), b DOUBLE(10,2), c DOUBLE, d FLOAT(7,3))",
        "INSERT INTO dl VALUES (1e199, 1.5, 1.7976931348623157e308, 1234.567), "
        "(-1e199, -0.01, -2.2250738585072014e-308, -0.001), (0, 99999999.99, 4.9e-324, NULL)",
    ],
    # InnoDB options the server took outside its strict mode (as a table
    # moved from MyISAM keeps them).
    "own:innodb-loose-options": [
        "SET SESSION innodb_strict_mode = 0",
        "CREATE TABLE fixed_rows (id INT PRIMARY KEY, v VARCHAR(10)) ENGINE=InnoDB "
        "ROW_FORMAT=FIXED DELAY_KEY_WRITE=1",
        "INSERT INTO fixed_rows VALUES (1, 'bir')",
    ],
    # System-versioned tables with history rows: implicit row_start/row_end,
    # explicit (and invisible) ROW START/END columns, a key that repeats in
    # the history, and hourly history partitions added by the server (AUTO)
    # since a time long past, far more than a LOCK TABLES could add now.
    "own:system-versioning": [
        "CREATE TABLE sv_plain (a INT, b VARCHAR(10)) WITH SYSTEM VERSIONING",
        "INSERT INTO sv_plain VALUES (1, 'bir'), (2, 'iki'), (3, NULL)",
        "UPDATE sv_plain SET b = 'BIR' WHERE a = 1",
        "DELETE FROM sv_plain WHERE a = 2",
        "CREATE TABLE sv_explicit (id INT PRIMARY KEY, v INT, "
        "s TIMESTAMP(6) GENERATED ALWAYS AS ROW START INVISIBLE, "
        "e TIMESTAMP(6) GENERATED ALWAYS AS ROW END INVISIBLE, "
        "PERIOD FOR SYSTEM_TIME (s, e)) WITH SYSTEM VERSIONING",
        "INSERT INTO sv_explicit (id, v) VALUES (1, 10), (2, 20)",
        "UPDATE sv_explicit SET v = v + 1",
        "UPDATE sv_explicit SET v = v + 1 WHERE id = 1",
        "DELETE FROM sv_explicit WHERE id = 2",
        "SET timestamp = UNIX_TIMESTAMP('2000-01-01 00:00:00')",
        "CREATE TABLE sv_parts (x INT) WITH SYSTEM VERSIONING "
        "PARTITION BY SYSTEM_TIME INTERVAL 1 HOUR AUTO",
        "INSERT INTO sv_parts VALUES (1), (2)",
        "SET timestamp = UNIX_TIMESTAMP('2000-01-01 00:30:00')",
        "UPDATE sv_parts SET x = x * 10",
        "SET timestamp = UNIX_TIMESTAMP('2000-01-01 00:45:00')",
        "DELETE FROM sv_parts WHERE x = 20",
        "SET timestamp = DEFAULT",
    ],
}

# How each variant runs dbvault-dump, and the mariadb-dump options that
# dump the same objects for the comparison (with the history of
# system-versioned tables, which mariadb-dump writes only when asked).
OBJECTS = "tables,data,views,triggers,procs"
VARIANTS = {
    # The backup run's settings for its tables (TBackupRun): utf8mb4
    # session, no header, no DROP statements, binary values in hexadecimal,
    # tables and rows only.
    "backup": {
        "args": ["--charset", "utf8mb4", "--no-header", "--no-drop", "--hex-blob",
                 "--objects", "tables,data"],
        "peer": ["--skip-triggers", "--hex-blob", "--dump-history"],
        "objects": False,
    },
    "utf8mb4": {
        "args": ["--charset", "utf8mb4", "--objects", OBJECTS],
        "peer": ["--routines", "--triggers", "--dump-history"],
        "objects": True,
    },
    "utf8mb4-hex": {
        "args": ["--charset", "utf8mb4", "--hex-blob", "--objects", OBJECTS],
        "peer": ["--routines", "--triggers", "--hex-blob", "--dump-history"],
        "objects": True,
    },
}
# The whole backup run: dbvault-run with ip.txt and yedekleme.ini beside it,
# the script taken out of its archive.  The run reads its settings from the
# table `ayarlar`, which is added to the case (no upload).
VARIANTS["run"] = {
    "run": True,
    "jobs": 1,
    "peer": ["--routines", "--triggers", "--events", "--dump-history"],
    "objects": True,
}
# The whole backup run again, its archive put back by dbvault-restore, which
# must find every table and object equal to the fingerprints the run took:
# trusted (--trust-archive: the login's rights, the archive's definers), and
# through the account a restore makes for the load, where the objects get the
# restoring login as their definer (compared without it).  "jobs" is the
# sessions of both the run and the restore: the first on one session, the
# second on four (dbvault-run --jobs 4: the tables read side by side in one
# snapshot, the script holding them as they came; dbvault-restore --jobs 4:
# tables loaded side by side and the rows of one shared out).
VARIANTS["restore"] = dict(VARIANTS["run"], restore=True, trusted=True, jobs=1)
VARIANTS["restore-account"] = dict(VARIANTS["run"], restore=True, trusted=False, jobs=4)
# The run on four sessions, its script loaded by the mariadb client.
VARIANTS["run-4"] = dict(VARIANTS["run"], jobs=4)
# dbvault-dump's own default session character set.
VARIANTS["latin5"] = dict(VARIANTS["backup"],
                          args=["--charset", "latin5"] + VARIANTS["backup"]["args"][2:])
DEFAULT_VARIANTS = ["backup", "utf8mb4", "utf8mb4-hex", "run", "restore", "restore-account",
                    "run-4"]

# ---------------------------------------------------------------------------
# Reading the server's test scripts

MYSQLTEST_COMMANDS = {
    "let", "eval", "source", "connect", "connection", "disconnect", "dirty_close", "echo",
    "error", "exec", "execw", "exec_in_background", "system", "perl", "delimiter", "if",
    "while", "end", "sleep", "real_sleep", "inc", "dec", "replace_result", "replace_column",
    "replace_regex", "replace_numeric_round", "sorted_result", "partially_sorted_result",
    "lowercase_result", "query_vertical", "query_horizontal", "query", "send", "send_eval",
    "reap", "vertical_results", "horizontal_results", "remove_file", "remove_files_wildcard",
    "write_file", "append_file", "cat_file", "copy_file", "copy_files_wildcard", "file_exists",
    "mkdir", "rmdir", "list_files", "list_files_write_file", "list_files_append_file",
    "move_file", "chmod", "diff_files", "die", "exit", "skip", "shutdown_server",
    "result_format", "character_set", "change_user", "save_master_pos", "sync_with_master",
    "sync_slave_with_master", "wait_for_slave_to_stop", "require", "result", "ping",
    "send_quit", "send_shutdown", "start_timer", "end_timer", "query_get_value", "output",
    "close_file", "single_query", "query_attributes", "reset_connection", "debug_sync",
    "save_master_gtid", "sync_with_master_gtid", "assert", "write_line",
}
BLOCK_COMMANDS = {"perl", "write_file", "append_file"}


def find_delimiter(text, start, delimiter):
    """Index of the first `delimiter` at or after `start` outside quotes and
    /* */ comments, or -1."""
    i = start
    n = len(text)
    quote = None
    while i < n:
        c = text[i]
        if quote:
            if c == "\\" and quote != "`":
                i += 2
                continue
            if c == quote:
                quote = None
        elif c in "'\"`":
            quote = c
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            if end < 0:
                return -1
            i = end + 2
            continue
        elif text.startswith(delimiter, i):
            return i
        i += 1
    return -1


def first_words(stmt, count=4):
    s = stmt.lstrip()
    while s.startswith("/*") and not s.startswith("/*!"):
        end = s.find("*/")
        if end < 0:
            break
        s = s[end + 2:].lstrip()
    return re.findall(r"[A-Za-z_@][A-Za-z0-9_@.$]*", s[:400])[:count * 3]


def resolve_source(name, including):
    """The file a `source` command names, when it is one of the test
    scripts' own include files (include/ holds mysqltest's helpers, whose
    statements need its variables)."""
    name = name.strip().strip("'\"")
    if "$" in name or name.startswith("include/"):
        return None
    for base in (TEST_DATA, os.path.dirname(including)):
        path = os.path.normpath(os.path.join(base, name))
        if path.startswith(TEST_DATA + "/") and os.path.isfile(path):
            return path
    return None


def read_test_statements(path, depth=0, at_line=None):
    """(line, text, expected_error) for each SQL statement of a mysqltest
    script, mysqltest's own commands left out and its include files read in
    place.  Statements of if/while blocks are taken once, as written (those
    that need the test's variables are `eval` and are left out).  Text is
    latin-1 decoded so that its bytes go back to the server unchanged."""
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").split("\n")
    out = []
    delimiter = ";"
    expect_error = False
    pending = ""
    pending_line = 0
    block_end = None

    def label(number):
        # Statements of an include file are named by the line of the
        # `source` command and their line in the include file.
        return "%s/%d" % (at_line, number) if at_line else str(number)

    def command(head, stmt, number):
        """Handles one mysqltest command; returns a statement to keep or None."""
        nonlocal expect_error, delimiter, block_end
        arg = stmt.split(None, 1)[1] if len(stmt.split(None, 1)) > 1 else ""
        if head == "error":
            expect_error = True
        elif head == "delimiter":
            delimiter = arg.strip() or delimiter
        elif head in BLOCK_COMMANDS:
            parts = arg.split()
            if head == "perl":
                block_end = parts[0] if parts else "EOF"
            else:
                block_end = parts[1] if len(parts) > 1 else "EOF"
        elif head == "source" and depth < 4:
            included = resolve_source(arg, path)
            if included:
                out.extend(read_test_statements(included, depth + 1, label(number)))
        elif head == "eval" and "$" not in arg:
            return arg.strip()
        return None

    for number, line in enumerate(lines, 1):
        stripped = line.strip()
        if block_end is not None:
            if stripped == block_end:
                block_end = None
            continue
        if not pending:
            if not stripped or stripped.startswith("#"):
                continue
            if stripped.startswith("--"):
                words = stripped[2:].split(None, 1)
                head = words[0].lower() if words else ""
                if head == "delimiter" and len(words) > 1:
                    delimiter = words[1].strip()
                    continue
                kept = command(head, stripped[2:], number)
                if kept:
                    out.append((label(number), kept, expect_error))
                    expect_error = False
                continue
            if re.match(r"(if|while)\s*\(", stripped, re.I) or re.match(
                    r"^[{}]\s*(else\s*(if\s*\(.*)?\{?)?$", stripped, re.I):
                continue  # the block's statements are read as they come
            pending_line = number
        pending += line + "\n"
        while True:
            at = find_delimiter(pending, 0, delimiter)
            if at < 0:
                break
            stmt = pending[:at].strip()
            pending = pending[at + len(delimiter):]
            if not pending.strip():
                pending = ""
            if not stmt:
                continue
            words = first_words(stmt, 1)
            head = words[0].lower() if words else ""
            if head in MYSQLTEST_COMMANDS or head.startswith(("enable_", "disable_")):
                stmt = command(head, stmt, pending_line)
                if block_end is not None:
                    pending = ""
                    break
                if stmt is None:
                    continue
            out.append((label(pending_line), stmt, expect_error))
            expect_error = False
            pending_line = number
    return out


SYSTEM_SCHEMA = re.compile(
    r"(?i)(\b|`)(mysql|performance_schema|information_schema|sys)`?\s*\.")


def statement_kind(stmt):
    """'create' for statements that create a table or sequence, 'drop' for a
    DROP of a table/view/sequence/database (ends a case), 'keep' for the
    other statements that build or fill the schema, None for the rest."""
    w = [x.lower() for x in first_words(stmt, 6)]
    if not w:
        return None
    if SYSTEM_SCHEMA.search(stmt):
        return None  # never change the server's own tables
    if w[0] == "create":
        rest = w[1:]
        if rest[:2] == ["or", "replace"]:
            rest = rest[2:]
        if rest and rest[0] in ("temporary", "database", "schema", "user", "role", "server",
                                "event", "tablespace", "logfile"):
            return None
        if rest and rest[0] in ("table", "sequence"):
            return "create"
        return "keep"  # views, triggers, routines, indexes
    if w[0] == "drop":
        if len(w) > 1 and w[1] in ("table", "tables", "view", "sequence", "database", "schema"):
            return "drop"
        if len(w) > 1 and w[1] in ("trigger", "procedure", "function", "index"):
            return "keep"
        return None
    if w[0] in ("alter",):
        return "keep" if len(w) > 1 and w[1] in ("table", "sequence", "ignore", "online") else None
    if w[0] in ("insert", "replace", "update", "delete", "truncate", "rename", "begin",
                "commit", "rollback"):
        return "keep"
    if w[0] == "start" and len(w) > 1 and w[1] == "transaction":
        return "keep"
    if w[0] == "set":
        if len(w) > 1 and (w[1] in ("global", "password", "role", "default", "@@global")
                           or w[1].startswith("@@global.")):
            return None
        if re.search(r"(?i)\bdebug|\bgtid|\bsql_log_bin|\bwsrep|\bpseudo_", stmt):
            return None
        return "set"
    return None


def test_cases_of(path, rel):
    """The cases of one test script: (name, statements).  Session settings
    (SET ...) seen before a case are replayed at its start."""
    cases = []
    settings = []
    current = []
    first_create = None

    def close():
        nonlocal current, first_create
        if first_create is not None:
            cases.append(("%s:%s" % (rel, first_create), settings_at_start + current))
        current = []
        first_create = None

    settings_at_start = []
    for line, stmt, expect_error in read_test_statements(path):
        if expect_error:
            continue
        kind = statement_kind(stmt)
        if kind is None:
            continue
        if kind == "drop":
            close()
            settings_at_start = list(settings)
            continue
        if kind == "set":
            settings.append(stmt)
        if kind == "create" and first_create is None:
            first_create = line
        current.append(stmt)
    close()
    return cases


def corpus_files():
    files = []
    main = os.path.join(TEST_DATA, "main")
    pattern = re.compile("^(%s)\\.test$" % "|".join(MAIN_PATTERNS))
    if os.path.isdir(main):
        for name in sorted(os.listdir(main)):
            if pattern.match(name):
                files.append("main/" + name)
    for suite in SUITES:
        base = os.path.join(TEST_DATA, "suite", suite)
        for sub in ("t", ""):
            d = os.path.join(base, sub) if sub else base
            if os.path.isdir(d) and any(n.endswith(".test") for n in os.listdir(d)):
                for name in sorted(os.listdir(d)):
                    if name.endswith(".test"):
                        files.append(os.path.relpath(os.path.join(d, name), TEST_DATA))
                break
    return files


def cases_of_file(rel):
    return test_cases_of(os.path.join(TEST_DATA, rel), rel)


# ---------------------------------------------------------------------------
# The server

class Server:
    def __init__(self, env_file):
        self.env = {}
        with open(env_file) as f:
            for line in f:
                if "=" in line:
                    k, v = line.rstrip("\n").split("=", 1)
                    self.env[k] = v
        self.socket = self.env["DBV_MYSQL_SOCKET"]

    def connect(self, db=None, charset="utf8mb4"):
        return pymysql.connect(unix_socket=self.socket, user="root", password="",
                               database=db, charset=charset, autocommit=True)

    def client(self, *args):
        return ["mariadb", "--no-defaults", "--socket=" + self.socket, "-uroot"] + list(args)


def quote_name(name):
    return "`" + name.replace("`", "``") + "`"


def sql_string(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "''") + "'"


def drop_database(conn, name):
    with conn.cursor() as c:
        c.execute("DROP DATABASE IF EXISTS " + quote_name(name))


def create_database_like(conn, name, like=None):
    drop_database(conn, name)
    with conn.cursor() as c:
        charset = ""
        if like:
            c.execute("SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM "
                      "information_schema.SCHEMATA WHERE SCHEMA_NAME = %s", (like,))
            cs, coll = c.fetchone()
            charset = " CHARACTER SET %s COLLATE %s" % (cs, coll)
        c.execute("CREATE DATABASE " + quote_name(name) + charset)


DEFAULT_SQL_MODE = ("'STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,"
                    "NO_ENGINE_SUBSTITUTION'")


def run_setup(server, db, statements, encoding="latin-1"):
    """Runs the statements of a case in `db`, each on its own; returns the
    number that failed (a test script runs some that need what we left out).
    The statements' text is sent in `encoding` (latin-1: the bytes as the
    test scripts hold them; utf-8: our own cases)."""
    conn = server.connect(db, charset="utf8mb4" if encoding == "utf-8" else "latin1")
    failed = 0
    try:
        # The test scripts run under the server's default mode, whatever the
        # global setting of this server is now.
        conn.query(("SET SESSION sql_mode = " + DEFAULT_SQL_MODE).encode())
        for stmt in statements:
            try:
                conn.query(stmt.encode(encoding))
            except pymysql.err.Error:
                failed += 1
            except UnicodeEncodeError:
                failed += 1
        try:
            conn.query(b"COMMIT")
        except pymysql.err.Error:
            pass
    finally:
        conn.close()
    return failed


# ---------------------------------------------------------------------------
# Comparing two databases

def value_expr(name, data_type):
    col = quote_name(name)
    if data_type in ("float", "double", "real"):
        return "CAST(CAST(%s AS DOUBLE) AS CHAR)" % col
    if data_type == "decimal":
        return "CAST(%s AS CHAR)" % col
    return "HEX(%s)" % col


def show_create(cursor, kind, name, column):
    try:
        cursor.execute("SHOW CREATE %s %s" % (kind, quote_name(name)))
        return cursor.fetchone()[column]
    except pymysql.err.Error as e:
        return "error %d" % e.args[0]


def snapshot(server, db):
    """Everything the comparison looks at, keyed so that two snapshots can
    be compared entry by entry."""
    conn = server.connect(db)
    snap = {}
    try:
        with conn.cursor() as c:
            c.execute("SET time_zone = '+00:00'")
            c.execute("SET SESSION sql_mode = " + DEFAULT_SQL_MODE)
            c.execute("SET SESSION group_concat_max_len = 1048576")
            c.execute("SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES "
                      "WHERE TABLE_SCHEMA = %s ORDER BY TABLE_NAME", (db,))
            tables = c.fetchall()
            for name, ttype in tables:
                # A SHOW that fails (a view over a table that changed) is
                # recorded with its error, which the copy must repeat.
                if ttype == "VIEW":
                    snap[("view", name)] = show_create(c, "VIEW", name, 1)
                    continue
                snap[("create", name)] = show_create(c, "TABLE", name, 1)
                c.execute("SELECT COLUMN_NAME, DATA_TYPE FROM information_schema.COLUMNS "
                          "WHERE TABLE_SCHEMA = %s AND TABLE_NAME = %s ORDER BY ORDINAL_POSITION",
                          (db, name))
                cols = list(c.fetchall())
                history = ""
                if ttype == "SYSTEM VERSIONED":
                    # Every version of every row, with its times; the
                    # server's own row_start/row_end when the table does not
                    # name them (they are missing from the catalog).
                    history = " FOR SYSTEM_TIME ALL"
                    c.execute("SELECT COUNT(*) FROM information_schema.COLUMNS "
                              "WHERE TABLE_SCHEMA = %s AND TABLE_NAME = %s "
                              "AND GENERATION_EXPRESSION = 'ROW START'", (db, name))
                    if c.fetchone()[0] == 0:
                        cols += [("row_start", "timestamp"), ("row_end", "timestamp")]
                exprs = ", ".join(value_expr(n, t) for n, t in cols) or "1"
                try:
                    c.execute("SELECT %s FROM %s%s" % (exprs, quote_name(name), history))
                    rows = sorted(c.fetchall(), key=lambda r: tuple("\0" if v is None else v
                                                                     for v in r))
                except pymysql.err.Error as e:
                    rows = ["unreadable: %s" % e]
                snap[("rows", name)] = rows
            c.execute("SELECT TRIGGER_NAME FROM information_schema.TRIGGERS "
                      "WHERE TRIGGER_SCHEMA = %s", (db,))
            for (name,) in c.fetchall():
                c.execute("SHOW CREATE TRIGGER " + quote_name(name))
                row = c.fetchone()
                snap[("trigger", name)] = (row[1], row[2])
            c.execute("SELECT ROUTINE_NAME, ROUTINE_TYPE FROM information_schema.ROUTINES "
                      "WHERE ROUTINE_SCHEMA = %s", (db,))
            for name, rtype in c.fetchall():
                c.execute("SHOW CREATE %s %s" % (rtype, quote_name(name)))
                row = c.fetchone()
                snap[(rtype.lower(), name)] = (row[1], row[2])
            c.execute("SELECT EVENT_NAME FROM information_schema.EVENTS "
                      "WHERE EVENT_SCHEMA = %s", (db,))
            for (name,) in c.fetchall():
                snap[("event", name)] = name
    finally:
        conn.close()
    return snap


def differences(src, dst, with_objects):
    """Human-readable differences between two snapshots."""
    out = []
    kinds_checked = {"create", "rows"}
    if with_objects:
        kinds_checked |= {"view", "trigger", "procedure", "function", "event"}
    for key in sorted(set(src) | set(dst), key=lambda k: (k[0], k[1])):
        kind, name = key
        if kind not in kinds_checked:
            continue
        if key not in dst:
            out.append("%s %s missing after restore" % (kind, name))
        elif key not in src:
            out.append("%s %s appears after restore" % (kind, name))
        elif src[key] != dst[key]:
            if kind == "rows":
                a, b = src[key], dst[key]
                if len(a) != len(b):
                    out.append("rows of %s: %d before, %d after" % (name, len(a), len(b)))
                else:
                    for x, y in zip(a, b):
                        if x != y:
                            out.append("rows of %s differ: %s -> %s" % (
                                name, short(x), short(y)))
                            break
            else:
                out.append("%s %s differs: %s -> %s" % (kind, name, short(src[key]),
                                                       short(dst[key])))
    return out


def diff_subject(text):
    """What a difference is about (a table's rows, an object, the restore),
    without the values: two dumps that differ on the same subject fail the
    same way."""
    m = re.match(r"rows of (.*?)(: \d+ before| differ: )", text)
    if m:
        return ("rows", m.group(1))
    m = re.match(r"(\w+) (.*?) (differs: |missing after restore|appears after restore)", text)
    if m:
        return (m.group(1), m.group(2))
    return (text.split(":", 1)[0],)


def short(value, limit=300):
    text = repr(value)
    return text if len(text) <= limit else text[:limit] + "..."


def objects_present(snap):
    counts = {}
    for kind, _ in snap:
        counts[kind] = counts.get(kind, 0) + 1
    return counts


# ---------------------------------------------------------------------------
# Dumping and restoring

class Tools:
    def __init__(self, server, bindir, workdir):
        self.server = server
        self.dump = os.path.join(bindir, "dbvault-dump")
        self.run = os.path.join(bindir, "dbvault-run")
        self.restore_tool = os.path.join(bindir, "dbvault-restore")
        self.workdir = workdir

    def dbvault_dump(self, db, args, out):
        env = dict(os.environ, MYSQL_PWD=self.server.env["DBV_MYSQL_PASSWORD"])
        cmd = [self.dump, "--host", self.server.env["DBV_MYSQL_HOST"],
               "--port", self.server.env["DBV_MYSQL_PORT"],
               "--user", self.server.env["DBV_MYSQL_USER"], "--database", db, "-o", out] + args
        r = subprocess.run(cmd, env=env, capture_output=True, timeout=600)
        return r.returncode, r.stderr.decode("utf-8", "replace").strip()

    def backup_run(self, db, out, keep_archive=False, jobs=1):
        """Runs dbvault-run with `jobs` sessions in a folder of its own and
        extracts the script (or keeps the archive)."""
        folder = tempfile.mkdtemp(prefix="run-", dir=self.workdir)
        try:
            shutil.copy(self.run, folder)
            env = self.server.env
            # ip.txt holds the password: only its owner may read it.
            login = os.open(os.path.join(folder, "ip.txt"), os.O_WRONLY | os.O_CREAT, 0o600)
            with open(login, "w", newline="") as f:
                f.write("%s:%s\r\n%s\r\n%s\r\n" % (
                    env["DBV_MYSQL_HOST"], env["DBV_MYSQL_PORT"], env["DBV_MYSQL_USER"],
                    env["DBV_MYSQL_PASSWORD"]))
            with open(os.path.join(folder, "yedekleme.ini"), "w", newline="") as f:
                f.write(db + "\r\n")
            r = subprocess.run([os.path.join(folder, "dbvault-run"), "--jobs", str(jobs)],
                               cwd=folder,
                               capture_output=True, timeout=600)
            if r.returncode != 0:
                return r.returncode, (r.stderr + r.stdout).decode("utf-8", "replace").strip()
            archives = [n for n in os.listdir(folder) if n.endswith(".zip")]
            if len(archives) != 1:
                return 1, "no archive beside dbvault-run: %s" % os.listdir(folder)
            if keep_archive:
                shutil.copy(os.path.join(folder, archives[0]), out)
                return 0, ""
            with zipfile.ZipFile(os.path.join(folder, archives[0])) as z:
                names = z.namelist()
                if len(names) != 1:
                    return 1, "archive holds %s" % names
                with open(out, "wb") as f:
                    f.write(z.read(names[0]))
            return 0, ""
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def peer_dump(self, db, args, out):
        cmd = ["mariadb-dump", "--no-defaults", "--socket=" + self.server.socket, "-uroot",
               "--result-file=" + out] + args + [db]
        r = subprocess.run(cmd, capture_output=True, timeout=600)
        if r.returncode != 0 and b"transaction-precise history" in r.stderr:
            # mariadb-dump gives up the whole dump for a table versioned by
            # transaction ids when asked for history: such a case it dumps
            # without.
            cmd.remove("--dump-history")
            r = subprocess.run(cmd, capture_output=True, timeout=600)
        return r.returncode, r.stderr.decode("utf-8", "replace").strip()

    def restore(self, db, script):
        with open(script, "rb") as f:
            r = subprocess.run(self.server.client(db), stdin=f, capture_output=True, timeout=600)
        return r.returncode, r.stderr.decode("utf-8", "replace").strip()


    def restore_archive(self, db, archive, trusted=True, jobs=2):
        """dbvault-restore into `db` on `jobs` sessions; its own comparison
        must find it equal."""
        env = self.server.env
        cmd = [self.restore_tool, archive, "--database", db, "--quiet", "--jobs", str(jobs),
               "--host", env["DBV_MYSQL_HOST"], "--port", env["DBV_MYSQL_PORT"],
               "--user", env["DBV_MYSQL_USER"]] + (["--trust-archive"] if trusted else [])
        r = subprocess.run(cmd, env=dict(os.environ, MYSQL_PWD=env["DBV_MYSQL_PASSWORD"]),
                           capture_output=True, timeout=600)
        out = (r.stderr + r.stdout).decode("utf-8", "replace").strip()
        if r.returncode == 0 and "her tablo ve nesne yedekle aynı" not in out:
            return 1, "dbvault-restore compared nothing: " + out
        if r.returncode != 0:
            out = "\n".join(line for line in out.splitlines() if ": aynı" not in line)
        return r.returncode, out


DEFINER = re.compile(r'DEFINER=(`(?:[^`]|``)*`|"(?:[^"]|"")*")@(`(?:[^`]|``)*`|"(?:[^"]|"")*")')


def without_definers(snap):
    """The snapshot with every object's definer left out."""
    def strip(v):
        if isinstance(v, str):
            return DEFINER.sub("DEFINER=?", v)
        if isinstance(v, tuple):
            return tuple(strip(x) for x in v)
        return v
    return {k: (strip(v) if k[0] in ("view", "trigger", "procedure", "function") else v)
            for k, v in snap.items()}


def round_trip(tools, src, dst, dump_fn, with_objects, src_snap, restore_fn=None,
               definers=True):
    """Dumps `src`, restores into `dst`, compares (definers too, unless
    `definers` is false).  Returns (ok, details)."""
    conn = tools.server.connect()
    try:
        create_database_like(conn, dst, like=src)
    finally:
        conn.close()
    script = os.path.join(tools.workdir, dst + ".sql")
    code, err = dump_fn(script)
    if code != 0:
        return False, ["dump failed: " + err[:500]]
    code, err = (restore_fn or tools.restore)(dst, script)
    if code != 0:
        return False, ["restore failed: " + err[:500]]
    dst_snap = snapshot(tools.server, dst)
    if not definers:
        src_snap, dst_snap = without_definers(src_snap), without_definers(dst_snap)
    diffs = differences(src_snap, dst_snap, with_objects)
    return not diffs, diffs


# ---------------------------------------------------------------------------
# Running cases

class Result:
    def __init__(self, case, variant, status, details=(), peer=None, peer_ok=None):
        self.case = case
        self.variant = variant
        self.status = status  # exact | setup failed | peer fails too | finding | skipped
        self.details = list(details)
        self.peer = peer
        self.peer_ok = peer_ok  # mariadb-dump's own round trip; None: not run

    def peer_result(self):
        """mariadb-dump's result for the report: it runs only where ours
        was not exact."""
        if self.peer_ok is None:
            return "not run"
        if self.peer_ok:
            return "exact"
        return "differs: " + "; ".join(self.peer or [])


def sakila_dir():
    for d in (os.environ.get("DBV_SAKILA_DIR"),
              os.path.join(ROOT, "..", "shared", "data", "sakila")):
        if d and os.path.isfile(os.path.join(d, "sakila-mv-schema.sql")):
            return os.path.abspath(d)
    return None


def load_sakila(server, db):
    """Loads the sample into `db`: the files create and use `sakila`, so the
    name is replaced on the way in."""
    d = sakila_dir()
    if d is None:
        return "sakila data not found (set DBV_SAKILA_DIR)"
    for name in ("sakila-mv-schema.sql", "sakila-mv-data.sql"):
        with open(os.path.join(d, name), "rb") as f:
            text = f.read()
        text = re.sub(rb"(?im)^\s*(DROP|CREATE) SCHEMA[^;]*;", b"", text)
        text = re.sub(rb"(?im)^\s*USE sakila;", b"", text)
        text = re.sub(rb"\bsakila\.", db.encode() + b".", text)
        r = subprocess.run(server.client("--default-character-set=utf8mb4", db), input=text,
                           capture_output=True, timeout=600)
        if r.returncode != 0:
            return "loading %s failed: %s" % (name, r.stderr.decode("utf-8", "replace")[:300])
    return None


def run_case(tools, name, statements, variants, keep, tag):
    server = tools.server
    src, dst = "rt_src" + tag, "rt_dst" + tag
    conn = server.connect()
    try:
        create_database_like(conn, src)
    finally:
        conn.close()
    results = []
    try:
        if name == "sakila":
            problem = load_sakila(server, src)
            if problem:
                return [Result(name, v, "skipped" if "not found" in problem else "setup failed",
                               [problem]) for v in variants]
            failed = 0
        else:
            failed = run_setup(server, src, statements,
                               "utf-8" if name.startswith("own:") else "latin-1")
        src_snap = snapshot(server, src)
        if not any(k[0] == "create" for k in src_snap):
            return [Result(name, v, "setup failed",
                           ["no table left after setup (%d statements failed)" % failed])
                    for v in variants]
        if any(VARIANTS[v].get("run") for v in variants):
            add_settings_table(server, src)
            src_snap = snapshot(server, src)
        peer_cache = {}
        for v in variants:
            opts = VARIANTS[v]
            restore = None
            if opts.get("restore"):
                dump = lambda out: tools.backup_run(  # noqa: E731
                    src, out, keep_archive=True, jobs=opts["jobs"])
                restore = lambda db, archive: tools.restore_archive(  # noqa: E731
                    db, archive, opts["trusted"], opts["jobs"])
            elif opts.get("run"):
                dump = lambda out: tools.backup_run(src, out, jobs=opts["jobs"])  # noqa: E731
            else:
                dump = lambda out: tools.dbvault_dump(src, opts["args"], out)  # noqa: E731
            ok, diffs = round_trip(tools, src, dst, dump, opts["objects"], src_snap, restore,
                                   opts.get("trusted", True))
            if ok:
                results.append(Result(name, v, "exact"))
                continue
            peer_key = tuple(opts["peer"])
            if peer_key not in peer_cache:
                peer_cache[peer_key] = round_trip(
                    tools, src, dst + "_peer",
                    lambda out: tools.peer_dump(src, opts["peer"], out),
                    opts["objects"], src_snap)
            peer_ok, peer_diffs = peer_cache[peer_key]
            # Failing where mariadb-dump fails (the same tables or objects,
            # or a script that does not load either) is recorded as such;
            # anything more is a finding.
            peer_subjects = {diff_subject(d) for d in peer_diffs}
            ours_only = [d for d in diffs if diff_subject(d) not in peer_subjects]
            if peer_ok or (ours_only and not any(
                    d.startswith(("restore failed", "dump failed")) for d in peer_diffs)):
                results.append(Result(name, v, "finding", ours_only or diffs, peer_diffs,
                                      peer_ok))
            else:
                results.append(Result(name, v, "peer fails too", diffs, peer_diffs, peer_ok))
    finally:
        if not keep:
            conn = server.connect()
            try:
                for db in (src, dst, dst + "_peer"):
                    drop_database(conn, db)
            finally:
                conn.close()
    return results


_worker = {}


def _worker_init(tools, variants, keep, own_variants):
    _worker.update(tools=tools, variants=variants, keep=keep, own_variants=own_variants)


def _worker_run(case):
    name, stmts = case
    variants = _worker["own_variants" if name.startswith("own:") else "variants"]
    try:
        return run_case(_worker["tools"], name, stmts, variants, _worker["keep"],
                        "_%d" % os.getpid())
    except Exception as e:  # a broken case must not end the whole run
        return [Result(name, v, "runner error", [repr(e)]) for v in variants]


def add_settings_table(server, db):
    """The settings table the backup run reads; no cloud upload."""
    conn = server.connect(db)
    try:
        with conn.cursor() as c:
            c.execute("CREATE TABLE IF NOT EXISTS ayarlar "
                      "(bulutyedekleme SMALLINT, levhano VARCHAR(100))")
            c.execute("INSERT INTO ayarlar SELECT 0, '34' FROM DUAL "
                      "WHERE NOT EXISTS (SELECT 1 FROM ayarlar)")
    finally:
        conn.close()


def load_expected(path):
    expected = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                key, _, reason = line.partition(" ")
                case, _, variant = key.rpartition("@")
                expected[(case, variant)] = reason.strip()
    return expected


def all_cases(per_file=None):
    """Every case, or the first `per_file` of each test script, taken in
    turn from every script (so that a run cut short has seen all of them);
    a case whose statements repeat an earlier one is left out."""
    seen = set()
    by_file = []
    for rel in corpus_files():
        kept = []
        for name, stmts in cases_of_file(rel):
            key = tuple(stmts)
            if key in seen:
                continue
            seen.add(key)
            kept.append((name, stmts))
        by_file.append(kept[:per_file] if per_file else kept)
    cases = {"sakila": []}
    cases.update(OWN_CASES)
    for i in range(max((len(k) for k in by_file), default=0)):
        for kept in by_file:
            if i < len(kept):
                cases.setdefault(*kept[i])
    return cases


def select_cases(names):
    selected = {}
    by_file = {}
    for name in names:
        if name == "sakila":
            selected["sakila"] = []
            continue
        if name.startswith("own:"):
            selected[name] = OWN_CASES.get(name)
            continue
        rel = name.rsplit(":", 1)[0] if re.search(r":[\d/]+$", name) else name
        if rel not in by_file:
            by_file[rel] = dict(cases_of_file(rel)) if os.path.exists(
                os.path.join(TEST_DATA, rel)) else {}
        if rel == name:
            selected.update(by_file[rel])
        elif name in by_file[rel]:
            selected[name] = by_file[rel][name]
        else:
            selected[name] = None  # not in this copy of the test data
    return selected


def report_line(r):
    def cell(text, limit):
        return text[:limit].replace("|", "\\|").replace("\n", " ")
    return "| %s | %s | %s | %s | %s |\n" % (r.case, r.variant, r.status,
                                              cell("; ".join(r.details), 3000),
                                              cell(r.peer_result(), 600))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    mode = ap.add_mutually_exclusive_group()
    mode.add_argument("--quick", action="store_true")
    mode.add_argument("--full", action="store_true")
    mode.add_argument("--case", nargs="+")
    mode.add_argument("--sql", nargs="+", metavar="FILE",
                      help="SQL files, each one case (statements end with ';')")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--env", default=os.environ.get("DBV_SERVICES_ENV"))
    ap.add_argument("--bin", default=os.environ.get("DBV_BIN_DIR",
                                                    os.path.join(ROOT, "build", "bin")))
    ap.add_argument("--variant", action="append", choices=sorted(VARIANTS))
    ap.add_argument("--report")
    ap.add_argument("--expected", default=os.path.join(HERE, "expected_failures.txt"))
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--jobs", "-j", type=int, default=1)
    ap.add_argument("--per-file", type=int, metavar="N",
                    help="with --full: only the first N cases of each test script")
    ap.add_argument("--verbose", "-v", action="store_true")
    args = ap.parse_args()

    if not os.path.isdir(TEST_DATA):
        print("corpus: %s is missing (install mariadb-test-data)" % TEST_DATA, file=sys.stderr)
        return 2
    if args.full:
        cases = all_cases(args.per_file)
    elif args.case:
        cases = select_cases(args.case)
    elif args.sql:
        cases = {path: [stmt for _, stmt, _ in read_test_statements(path)] for path in args.sql}
    else:
        cases = select_cases(QUICK_CASES + list(OWN_CASES))
    if args.list:
        for name, stmts in cases.items():
            print(name, "(%d statements)" % len(stmts or []))
        return 0
    if not args.env or not os.path.exists(args.env):
        print("corpus: no services env file (start scripts/services, set DBV_SERVICES_ENV)",
              file=sys.stderr)
        return 2
    variants = args.variant or DEFAULT_VARIANTS
    own_variants = args.variant or list(VARIANTS)
    expected = load_expected(args.expected)
    server = Server(args.env)
    workdir = tempfile.mkdtemp(prefix="dbv-corpus-")
    tools = Tools(server, args.bin, workdir)
    results = []
    missing = [n for n, s in cases.items() if s is None]
    start = time.time()
    todo = [(name, stmts) for name, stmts in cases.items() if stmts is not None]
    report = open(args.report, "w", encoding="utf-8") if args.report else None
    pool = None
    # A stopped run ends its workers too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    if report:
        report.write("| case | variant | result | what differs | mariadb-dump |\n"
                     "|---|---|---|---|---|\n")
    try:
        if args.jobs > 1:
            pool = multiprocessing.Pool(args.jobs, initializer=_worker_init,
                                        initargs=(tools, variants, args.keep, own_variants))
            batches = pool.imap(_worker_run, todo)
        else:
            _worker_init(tools, variants, args.keep, own_variants)
            batches = map(_worker_run, todo)
        for case_results in batches:
            results.extend(case_results)
            for r in case_results:
                if report:
                    report.write(report_line(r))
                    report.flush()
                line = "%-55s %-12s %s" % (r.case, r.variant, r.status)
                if r.status in ("finding", "peer fails too") and (args.verbose or not args.full):
                    line += "\n    " + "\n    ".join(r.details[:5])
                    if r.status == "peer fails too" and r.peer:
                        line += "\n    mariadb-dump: " + "; ".join(r.peer[:3])
                if r.status in ("setup failed", "skipped", "runner error") and not args.full:
                    line += ": " + "; ".join(r.details)[:300]
                if args.verbose or r.status not in ("exact",):
                    print(line, flush=True)
    finally:
        if pool:
            pool.terminate()
            pool.join()
        shutil.rmtree(workdir, ignore_errors=True)
        if report:
            report.close()

    summary = {}
    for r in results:
        summary.setdefault(r.variant, {}).setdefault(r.status, 0)
        summary[r.variant][r.status] += 1
    cases_run = len({r.case for r in results})
    print("corpus: %d cases in %.0f s" % (cases_run, time.time() - start))
    for v in [v for v in VARIANTS if v in {r.variant for r in results}]:
        print("  %-12s %s" % (v, ", ".join("%s %d" % kv for kv in sorted(
            summary.get(v, {}).items()))))
    unexpected = []
    fixed = []
    for r in results:
        key = (r.case, r.variant)
        # Our own reproductions must restore exactly, whatever mariadb-dump
        # makes of them.
        failing = r.status == "finding" or (r.status == "peer fails too" and
                                             r.case.startswith("own:"))
        if r.status == "runner error":
            unexpected.append(r)
        if failing and key not in expected:
            unexpected.append(r)
        if failing and key in expected:
            print("  expected failure %s@%s: %s" % (r.case, r.variant, expected[key]))
        if r.status == "exact" and key in expected:
            fixed.append(r)
    for r in fixed:
        print("  %s@%s now restores exactly: remove it from %s" % (
            r.case, r.variant, os.path.basename(args.expected)))
    for name in missing:
        print("  case %s is not in this copy of the test data" % name)
        unexpected.append(None)
    if unexpected or fixed:
        print("corpus: FAILED (%d unexpected failures, %d expected failures that pass)" % (
            len(unexpected), len(fixed)))
        return 1
    print("corpus: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
