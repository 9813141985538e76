"""The programs the Linux Python tests drive, as CTest passes them."""


def pytest_addoption(parser):
    parser.addoption("--qxsim-pty", help="the built qxsim-pty (sim/qxsim-pty)")
    parser.addoption("--qxflash", help="the built command line (src/cli/qxflash)")
