"""pytest plugin for suites run by ctest (`-p strict_run`): a run that skipped a test or ran
none at all fails, and the summary says why, so a lost prerequisite can never pass as green."""

import pytest

_passed = 0
_skipped = []


def pytest_runtest_logreport(report):
    global _passed
    if report.when == "call" and report.passed:
        _passed += 1
    if report.skipped:
        reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)
        _skipped.append(f"{report.nodeid}: {reason}")


def pytest_sessionfinish(session, exitstatus):
    if exitstatus == pytest.ExitCode.OK and (_skipped or _passed == 0):
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_terminal_summary(terminalreporter):
    if _skipped:
        terminalreporter.write_line(f"strict run: FAILED, {len(_skipped)} test(s) skipped:", red=True)
        for line in _skipped:
            terminalreporter.write_line(f"  {line}", red=True)
    elif _passed == 0:
        terminalreporter.write_line("strict run: FAILED, no test ran", red=True)
