#!/usr/bin/env python3
"""Checks that a program's manual page and its --help name the same options.

    help_matches_man.py PAGE PROGRAM

Runs PROGRAM --help (which must exit 0) and reads the long options (--word)
it names; reads those of the page's SYNOPSIS and OPTIONS sections (the roff
source, "\\-" read as "-").  Fails naming every option that is in one but not
the other, and when groff warns about the page.  --help itself is left out of
the comparison: the run above shows that the program has it.
"""
import re
import subprocess
import sys

FONT_CHANGE = re.compile(r"\\f(?:\[[^\]]*\]|\(..|.)")
LONG_OPTION = re.compile(r"(?<![\w-])--[A-Za-z][A-Za-z0-9]*(?:-[A-Za-z0-9]+)*")


def options(text):
    return set(LONG_OPTION.findall(text)) - {"--help"}


def page_sections(source):
    """The page's text by section name (.SH lines), "\\-" read as "-" and
    without font changes (\\fB...\\fR) and zero-width marks (\\&)."""
    sections = {}
    name = ""
    for line in source.splitlines():
        match = re.match(r'\.SH\s+"?([^"]*)"?\s*$', line)
        if match:
            name = match.group(1).strip().upper()
            continue
        text = FONT_CHANGE.sub("", line).replace("\\&", "").replace("\\-", "-")
        sections[name] = sections.get(name, "") + text + "\n"
    return sections


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: help_matches_man.py PAGE PROGRAM")
    page, program = sys.argv[1:]
    problems = []

    run = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        problems.append(f"{program} --help exited {run.returncode}: {run.stderr.strip()}")
    in_help = options(run.stdout)

    with open(page, encoding="utf-8") as f:
        sections = page_sections(f.read())
    for required in ("SYNOPSIS", "OPTIONS"):
        if required not in sections:
            problems.append(f"{page}: no {required} section")
    in_options = options(sections.get("OPTIONS", ""))
    in_synopsis = options(sections.get("SYNOPSIS", ""))

    for option in sorted(in_help - in_options):
        problems.append(f"{option}: in --help, not in the page's OPTIONS")
    for option in sorted(in_options - in_help):
        problems.append(f"{option}: in the page's OPTIONS, not in --help")
    for option in sorted(in_synopsis - in_help):
        problems.append(f"{option}: in the page's SYNOPSIS, not in --help")

    groff = subprocess.run(["groff", "-ww", "-z", "-man", page], capture_output=True, text=True)
    if groff.returncode != 0 or groff.stderr.strip():
        problems.append(f"groff warns about {page}: {groff.stderr.strip()}")

    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"{page}: {len(in_help) + 1} options, as in --help")


if __name__ == "__main__":
    main()
