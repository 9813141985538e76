"""The real-driver bed under pytest: one guest boot for the whole session (`testbed`), a fresh
scenario context for each test (`s`), and a test that passes only when its context gathered no
problem. Run through scripts/test-realdriver, which passes --build."""

import sys
import time
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "golden"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import bed  # noqa: E402
import scenario  # noqa: E402


def pytest_addoption(parser):
    parser.addoption("--build", type=Path, default=SOURCE / "build" / "ci",
                     help="the build folder with the tool, qxsim-usbredir and the simulator "
                          "library (default build/ci)")


@pytest.fixture(scope="session")
def testbed(request):
    """The guest, booted once for every scenario of the session."""
    started = time.monotonic()
    bed_ = scenario.Testbed(request.config.getoption("--build").resolve(), SOURCE)
    bed.log("booting the guest")
    bed_.boot()
    yield bed_
    bed_.shutdown()
    bed.log(f"the guest ran for {time.monotonic() - started:.0f} s")


@pytest.fixture
def s(testbed):
    context = scenario.Scenario(testbed)
    yield context
    context.finish()


# The scenarios check everything they can and gather what differs, so that one run shows every
# difference of a scenario, not just its first: a test whose context has problems fails with them.
@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    context = item.funcargs.get("s") if hasattr(item, "funcargs") else None
    if call.when != "call" or context is None or not context.problems:
        return
    if report.passed:
        report.outcome = "failed"
        report.longrepr = "\n".join(context.problems)
    else:  # broken off: what it had found before goes with the reason
        report.sections.append(("differences found before", "\n".join(context.problems)))
