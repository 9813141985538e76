"""The expected logs of whole runs (tests/golden/<name>.log) for the Python suites: the same files
the C++ tests build in."""

from pathlib import Path

FOLDER = Path(__file__).resolve().parent


def log(name):
    """The lines of tests/golden/<name>.log, without their line breaks."""
    return (FOLDER / f"{name}.log").read_text().split("\n")[:-1]


def names():
    return sorted(p.stem for p in FOLDER.glob("*.log"))
