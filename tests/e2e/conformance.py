"""The transcript tests that hold for every backend: every *_test.py here except the sim_ ones,
which lean on the simulator's catalog, account and timing.

    SONOVEL_AGENT=path/to/agent python3 -m unittest -v conformance
"""

import pathlib
import unittest

HERE = pathlib.Path(__file__).resolve().parent


def conformance_modules():
    return sorted(p.stem for p in HERE.glob("*_test.py") if not p.name.startswith("sim_"))


def load_tests(loader, standard_tests, pattern):
    suite = unittest.TestSuite()
    for name in conformance_modules():
        suite.addTests(loader.loadTestsFromName(name))
    return suite
