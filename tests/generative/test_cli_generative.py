"""Generative tests of the command line against the simulator: Hypothesis draws unit sets,
modes, options, faults, interruptions and unwritable outputs, runs qxflash and checks the
invariants of checks.py on every run. Failures shrink to the smallest case; each one found
becomes an ordinary test (test_cli_found.py).

The profile sets how long it runs: "ci" (the default: the same 200 cases every time, about a
minute in scripts/test) or "long" (scripts/generate: new cases each time). QXGEN_EXAMPLES sets
the number of cases, QXGEN_BUILD the build folder (default build/ci).
"""

import os
import shutil

import pytest
from hypothesis import HealthCheck, Phase, assume, event, given, settings

import checks
import qxgen

settings.register_profile(
    "ci", max_examples=int(os.environ.get("QXGEN_EXAMPLES", "200")), deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large], derandomize=True,
    database=None, print_blob=True)
settings.register_profile(
    "long", max_examples=int(os.environ.get("QXGEN_EXAMPLES", "2000")), deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large], database=None,
    print_blob=True)
settings.load_profile(os.environ.get("QXGEN_PROFILE", "ci"))


def run_and_check(case):
    run = qxgen.run_case(case)
    event("%s exits %d" % (case.mode, run.status))
    try:
        checks.check(run)
    finally:
        shutil.rmtree(run.dir, ignore_errors=True)


# Distinct serial numbers, none empty or dash-led; SIGINT and SIGTERM at any request.
@given(qxgen.cases())
def test_every_run_keeps_the_invariants(case):
    assume(not case.touches())
    run_and_check(case)


# Units that share a serial number, empty or dash-led serial numbers, hang-ups, a station beside
# a program that holds a unit, --report and --record on /dev/full, and a run by description
# beside a held unit.
@settings(max_examples=max(8, int(os.environ.get("QXGEN_EXAMPLES", "200")) // 10),
          phases=[Phase.generate])
@given(qxgen.cases(duplicates=True, signals=("INT", "TERM", "HUP"), full=True))
def test_runs_that_depend_on_other_items_keep_the_invariants(case):
    if not case.touches():
        return
    run_and_check(case)
