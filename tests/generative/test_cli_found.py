"""Cases the generative suite found, shrunk, kept as ordinary tests. A case whose fix is still to
come is marked xfail with strict=True, so that the fix shows as an unexpected pass and the mark
goes."""

import shutil

import pytest

import checks
import qxgen
from qxgen import Case, Unit

KVR, QUELLORDAN = qxgen.UNIT_DESCRIPTIONS


def run_and_check(case):
    run = qxgen.run_case(case)
    try:
        checks.check(run)
    finally:
        shutil.rmtree(run.dir, ignore_errors=True)


def test_a_list_of_control_characters_as_json():
    # DEL and C1 controls reached the terminal raw in --list --json.
    run_and_check(Case(units=[Unit("U1", b"\x01" * 14 + b"\x7f", KVR, "old"),
                              Unit("U2", b"QB", b"\xc2\x9bKVR", "old")],
                       mode="list", args=["--list", "--json"]))


def test_an_update_by_serial_number_with_every_kind_of_byte():
    run_and_check(Case(units=[Unit("U1", b"\x1b[2J/%\\ \xff", KVR, "old"),
                              Unit("U2", b"QX-D1", b"\x1b[31mKVR Vantor Voro", "old")],
                       mode="one", args=["--yes", "--serial", b"\x1b[2J/%\\ \xff", "--json"]))


def test_all_with_colliding_file_names_and_a_newer_unit():
    run_and_check(Case(units=[Unit("U1", b"QX 0001", KVR, "old"),
                              Unit("U2", b"QX/0001", KVR, "version:0200"),
                              Unit("U3", b"QX_0001", QUELLORDAN, "erased", fault="nack@300")],
                       mode="all", args=["--all", "--yes", "--log-dir", "{dir}/logs", "--json"]))


def test_a_run_by_description_beside_a_held_unit_names_the_unit_it_updated():
    run_and_check(Case(units=[Unit("U1", b"QX0", KVR, "old", held=True),
                              Unit("U2", b"\x01" * 15, QUELLORDAN, "old")],
                       mode="one", args=["--yes", "--json"]))
