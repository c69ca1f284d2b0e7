"""cmake/corvax_version.cmake: the version text names the commit a checkout was built from
and marks local changes; outside a checkout it is the project version alone."""
import os
import subprocess

import pytest

from install_support import BUILD_DIR, SOURCE_DIR, run_cli

SCRIPT = os.path.join(SOURCE_DIR, "cmake", "corvax_version.cmake")


def git(repo, *args):
    return subprocess.run(["git", "-C", str(repo), "-c", "user.name=t", "-c", "user.email=t@example.org",
                           *args], check=True, capture_output=True, text=True).stdout.strip()


def version_of(source, out):
    subprocess.run(["cmake", f"-DSOURCE_DIR={source}", "-DVERSION=1.2.3", f"-DSOURCE_OUT={out}/version.cpp",
                    f"-DTEXT_OUT={out}/version.txt", "-P", SCRIPT], check=True, capture_output=True)
    return (out / "version.txt").read_text().splitlines()


@pytest.fixture
def checkout(tmp_path):
    repo = tmp_path / "src"
    repo.mkdir()
    git(repo, "init", "-q")
    (repo / "a.txt").write_text("a\n")
    git(repo, "add", "a.txt")
    git(repo, "commit", "-q", "-m", "one")
    return repo


def test_clean_checkout_names_its_commit_and_untracked_files_do_not_count(checkout, tmp_path):
    (checkout / "notes.txt").write_text("untracked\n")
    commit = git(checkout, "rev-parse", "--short=8", "HEAD")
    assert version_of(checkout, tmp_path) == [f"1.2.3 ({commit})", f"1.2.3+git{commit}"]
    assert f'return "1.2.3 ({commit})";' in (tmp_path / "version.cpp").read_text()


def test_local_changes_are_marked_and_a_new_commit_is_seen_at_the_next_build(checkout, tmp_path):
    (checkout / "a.txt").write_text("changed\n")
    commit = git(checkout, "rev-parse", "--short=8", "HEAD")
    assert version_of(checkout, tmp_path) == [f"1.2.3 ({commit}-dirty)", f"1.2.3+git{commit}.dirty"]
    git(checkout, "commit", "-q", "-am", "two")
    commit = git(checkout, "rev-parse", "--short=8", "HEAD")
    assert version_of(checkout, tmp_path) == [f"1.2.3 ({commit})", f"1.2.3+git{commit}"]


def test_an_unchanged_text_leaves_the_source_untouched(checkout, tmp_path):
    version_of(checkout, tmp_path)
    os.utime(tmp_path / "version.cpp", (1, 1))
    version_of(checkout, tmp_path)
    assert os.stat(tmp_path / "version.cpp").st_mtime == 1


@pytest.mark.parametrize("inside_repo", [False, True], ids=["no-git", "inside-another-repo"])
def test_outside_a_checkout_the_project_version_alone(checkout, tmp_path, inside_repo):
    source = (checkout / "unpacked") if inside_repo else (tmp_path / "unpacked")
    source.mkdir()
    out = tmp_path / "out"
    out.mkdir()
    assert version_of(source, out) == ["1.2.3", "1.2.3"]


def test_program_prints_the_version_the_build_wrote():
    with open(os.path.join(BUILD_DIR, "version.txt")) as f:
        text = f.readline().strip()
    assert run_cli("--version") == text + "\n"
    commit = subprocess.run(["git", "-C", SOURCE_DIR, "rev-parse", "--short=8", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    if commit:  # a checkout: the commit it was built from
        assert text.split(" (")[1].startswith(commit), text
