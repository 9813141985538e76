#!/usr/bin/env python3
"""Checks that the manual page and the bash completion of qxflash offer exactly the options that
`qxflash --help` lists, so that neither falls behind the program; that the page's synopsis offers
--record in every form that runs the driver; and that the page and the README name the udev rule
where the package puts it (the path its autopkgtest checks, debian/tests/udev-rule).

Usage: check_man_options.py QXFLASH MANPAGE COMPLETION
"""
import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])--?[A-Za-z][\w-]*")
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"


def help_options(qxflash):
    """The options on the option lines of --help: the first column of each line that starts
    with a dash (`  --yes   text` or `  -y,--yes   text`)."""
    out = subprocess.run([qxflash, "--help"], check=True, capture_output=True, text=True).stdout
    options = set()
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("-"):
            options.update(OPTION.findall(re.split(r"\s{2,}", line)[0]))
    return options


def man_options(manpage):
    """The options named on the tag lines (the line after each .TP) of the OPTIONS section."""
    options = set()
    section = None
    tag_next = False
    with open(manpage, encoding="utf-8") as page:
        for line in page:
            line = line.rstrip("\n")
            if line.startswith(".SH"):
                section = line[3:].strip().strip('"')
                continue
            if section != "OPTIONS":
                continue
            if line.startswith(".TP"):
                tag_next = True
            elif tag_next:
                tag_next = False
                options.update(OPTION.findall(line.replace("\\-", "-")))
    return options


def completion_options(completion):
    """What the completion offers for a lone dash."""
    script = (
        'source "$1" && source "$2" && COMP_WORDS=(qxflash -) && COMP_CWORD=1 && '
        'COMP_LINE="qxflash -" && COMP_POINT=${#COMP_LINE} && _qxflash && '
        'printf "%s\\n" "${COMPREPLY[@]}"'
    )
    out = subprocess.run(["bash", "-c", script, "bash", BASH_COMPLETION, completion],
                         check=True, capture_output=True, text=True).stdout
    return set(out.split())


def synopsis_forms(manpage):
    """The forms of the SYNOPSIS section, one text per .SY ... .YS block."""
    forms, current, section = [], None, None
    with open(manpage, encoding="utf-8") as page:
        for line in page:
            line = line.rstrip("\n")
            if line.startswith(".SH"):
                section = line[3:].strip()
            elif section == "SYNOPSIS" and line.startswith(".SY"):
                current = []
            elif section == "SYNOPSIS" and line.startswith(".YS") and current is not None:
                forms.append(" ".join(current).replace("\\-", "-"))
                current = None
            elif current is not None:
                current.append(line)
    return forms


def check_synopsis(manpage):
    ok = True
    for form in synopsis_forms(manpage):
        if "--help" not in form and "--record" not in form:
            print("the synopsis form '%s' lacks --record" % form)
            ok = False
    return ok


def check_rule_path(manpage):
    """Every rules.d path in the page and the README is the package's."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(root, "debian", "tests", "udev-rule"), encoding="utf-8") as test:
        packaged = re.search(r"^rule=(\S+)$", test.read(), re.M).group(1)
    ok = True
    for path in (manpage, os.path.join(root, "README.md")):
        with open(path, encoding="utf-8") as f:
            for named in re.findall(r"/[\w/]*rules\.d/[\w\\.-]+", f.read()):
                if named.replace("\\-", "-") != packaged:
                    print("%s names the rule %s; the package has %s" % (path, named, packaged))
                    ok = False
    return ok


def compare(name, got, expected):
    if got == expected:
        return True
    missing = sorted(expected - got)
    extra = sorted(got - expected)
    print("%s differs from qxflash --help:" % name)
    if missing:
        print("  missing: " + " ".join(missing))
    if extra:
        print("  not in --help: " + " ".join(extra))
    return False


def main():
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    qxflash, manpage, completion = sys.argv[1:]
    expected = help_options(qxflash)
    if not expected:
        print("qxflash --help lists no options")
        return 1
    print("qxflash --help: " + " ".join(sorted(expected)))
    ok = compare("the manual page " + manpage, man_options(manpage), expected)
    ok = compare("the bash completion " + completion, completion_options(completion),
                 expected) and ok
    ok = check_synopsis(manpage) and ok
    ok = check_rule_path(manpage) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
