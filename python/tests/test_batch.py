"""varnoth batch and varnoth.distributed.process_folder: the same sets, the same files; and the capture report
through Python, the tool and the batch: one report, the same figures, asked only of the robust method and written
whole. The figures' text: tests/services."""

import csv
import json
import os
import re
import signal
import socket
import subprocess

import numpy as np
import pytest

import varnoth
from conftest import four_shots, noise


def expected_results(folder, method4="pyramid", report=False):
    results = {}
    for capture_set in varnoth.find_capture_sets(str(folder)):
        if capture_set["problem"] is None and capture_set["name"] != "broken":
            shots = [varnoth.read_image(path) for path in capture_set["shots"]]
            results[capture_set["name"]] = varnoth.compose_set(shots, method4, report=report)
    return results


def outputs(folder):
    return {p.stem: varnoth.read_image(str(p)) for p in folder.iterdir()}


def flat(report):
    """The report's figures under the batch CSV's column names."""
    row = {k: v for k, v in report.items() if k not in ("largest_unrecoverable", "shots") and "mask" not in k}
    row.update({f"largest_unrecoverable_{k}": v for k, v in report["largest_unrecoverable"].items()})
    row["shots"] = len(report["shots"])
    for k in range(1, 5):  # up to four shots, empty beyond the report's
        shot = report["shots"][k - 1] if k <= len(report["shots"]) else dict.fromkeys(report["shots"][0], "")
        row.update({f"shot{k}_{name}": v for name, v in shot.items()})
    return row


def test_report_is_the_same_through_python_the_tool_and_the_batch(tool, capture_folder, tmp_path):
    tool.run("batch", capture_folder, "-o", tmp_path / "out", "--four-method", "robust", "--two-method", "robust",
             "--report", tmp_path / "sets.csv", expect=1)
    with open(tmp_path / "sets.csv", newline="") as file:
        rows = {row["name"]: row for row in csv.DictReader(file)}
    assert sorted(rows) == ["card_a", "card_b", "pair"]
    for capture_set in varnoth.find_capture_sets(str(capture_folder)):
        name, paths = capture_set["name"], capture_set["shots"]
        if name not in rows:
            continue
        shots = [varnoth.read_image(path) for path in paths]
        compose = varnoth.holo4 if len(shots) == 4 else varnoth.holo2
        image, report = compose(*shots, method="robust", report=True, masks=True)
        assert len(report["shots"]) == len(shots)
        assert report["few_shots_mask"].shape == report["unrecoverable_mask"].shape == image.shape[:2]
        assert np.count_nonzero(report["unrecoverable_mask"]) == round(report["unrecoverable_share"] * image.size / 3)

        tool.run("holo4" if len(shots) == 4 else "holo2", *paths, "--method", "robust", "-o", tool.file("out.png"),
                 "--report", tool.file("r.json"), "--mask", tool.file("m.png"))
        assert json.loads(open(tool.file("r.json")).read()) == {k: v for k, v in report.items() if "mask" not in k}
        assert np.array_equal(varnoth.read_image(tool.file("m.png")), report["unrecoverable_mask"])
        assert np.array_equal(varnoth.read_image(tool.file("out.png")), image)

        row = rows[name]
        assert row.pop("name") == name and row.pop("method") == "robust" and float(row.pop("ms")) > 0
        expected = flat(report)
        assert set(row) == set(expected)
        assert all(row[k] == v if isinstance(v, str) else float(row[k]) == v for k, v in expected.items())


def test_sets_are_found_by_their_names(capture_folder):
    sets = {s["name"]: s for s in varnoth.find_capture_sets(str(capture_folder))}
    assert sorted(sets) == ["broken", "card_a", "card_b", "lonely", "pair"]
    assert [os.path.basename(p) for p in sets["card_b"]["shots"]] == [
        "card_b_top.tif", "card_b_bottom.tif", "card_b_left.tif", "card_b_right.tif"]
    lonely, pair = sets["lonely"], sets["pair"]
    assert (lonely["problem"][:21], lonely["shots"], pair["problem"]) == ("no shot lonely_bottom", [], None)
    with pytest.raises(ValueError, match="cannot read the folder"):
        varnoth.find_capture_sets(str(capture_folder / "missing"))


def test_batch_goes_past_bad_sets_and_resumes(tool, capture_folder, tmp_path):
    out = tmp_path / "out"
    done = tool.run("batch", capture_folder, "-o", out, expect=1)
    assert done.stdout.splitlines()[0].startswith("batch: 3 done, 0 skipped, 2 failed")
    failures = done.stdout.splitlines()[1:]
    assert failures[0].startswith("failed: broken: ") and "broken_1.png" in failures[0]
    assert failures[1] == "failed: lonely: no shot lonely_bottom; no shot lonely_left; no shot lonely_right"
    assert "[5/5] " in done.stderr and "\r" not in done.stderr  # plain lines when not on a terminal
    expected = expected_results(capture_folder)
    made = outputs(out)
    assert sorted(made) == sorted(expected) == ["card_a", "card_b", "pair"]
    assert all(np.array_equal(made[name], expected[name]) for name in expected)

    os.remove(out / "card_b.png")  # as if the batch had stopped before this set
    stamp = os.stat(out / "card_a.png").st_mtime_ns
    again = tool.run("batch", capture_folder, "-o", out, expect=1)
    assert again.stdout.startswith("batch: 1 done, 2 skipped, 2 failed")
    assert os.stat(out / "card_a.png").st_mtime_ns == stamp
    assert np.array_equal(varnoth.read_image(str(out / "card_b.png")), expected["card_b"])

    forced = tool.run("batch", capture_folder, "-o", out, "--force", "--jobs", 1, expect=1)
    assert forced.stdout.startswith("batch: 3 done, 0 skipped, 2 failed")
    assert sorted(p.name for p in out.iterdir()) == ["card_a.png", "card_b.png", "pair.png"]


@pytest.mark.parametrize("method", sorted(varnoth.holo4_methods()))
def test_each_four_shot_method_gives_the_modules_bytes_set_after_set(tool, capture_folder, tmp_path, method):
    """One job, so that the second set is read into what the first left: for the steps method, each shot into the
    image its step before gave back."""
    out = tmp_path / "out"
    tool.run("batch", capture_folder, "-o", out, "--four-method", method, "--jobs", 1, expect=1)
    expected, made = expected_results(capture_folder, method), outputs(out)
    for name in ("card_a", "card_b"):
        assert np.array_equal(made[name], expected[name]), name


class _KillWorkers:
    """A Dask worker plugin: the worker process dies (SIGKILL) as it starts the set named
    `every_time`, and as it first starts the set named `once` (a marker file remembers it). Dask calls setup and
    teardown only where a plugin has them."""

    name = "varnoth-kill-workers"

    def __init__(self, every_time, once, marker):
        self.every_time, self.once, self.marker = every_time, once, marker

    def transition(self, key, start, finish, **kwargs):
        import signal
        if finish != "executing" or not isinstance(key, str):
            return
        if key.startswith(f"varnoth-{self.every_time}-"):
            os.kill(os.getpid(), signal.SIGKILL)
        if key.startswith(f"varnoth-{self.once}-"):
            try:
                os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL))
            except FileExistsError:
                return
            os.kill(os.getpid(), signal.SIGKILL)


def test_cluster_run_outlives_lost_workers(capture_folder, tmp_path):
    """A worker killed in the middle costs a retry; a set that kills every worker fails after a bounded number of
    tries; the files and reports are the module's, and a second run skips the sets done."""
    distributed = pytest.importorskip("dask.distributed")
    import dask
    import varnoth.distributed

    poison = tmp_path / "poison"
    poison.mkdir()
    for role, shot in zip(("top", "bottom", "left", "right"), four_shots(128, 9)):
        varnoth.write_image(str(poison / f"poison_{role}.png"), shot)
    out = tmp_path / "cluster"
    with dask.config.set({"distributed.scheduler.allowed-failures": 2}), \
            distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                     dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        client.register_worker_plugin(_KillWorkers("poison", "card_b", str(tmp_path / "card_b-killed")))
        summary = varnoth.distributed.process_folder(capture_folder, out, client=client, method4="robust",
                                                     progress=False)
        lost = varnoth.distributed.process_folder(poison, out, client=client, progress=False)
        again = varnoth.distributed.process_folder(capture_folder, out, client=client, progress=False)
    assert (tmp_path / "card_b-killed").exists()
    assert summary["done"] == ["card_a", "card_b", "pair"] and summary["failed"] == ["broken", "lonely"]
    assert "broken_1.png" in summary["errors"]["broken"] and summary["skipped"] == []
    assert again["skipped"] == ["card_a", "card_b", "pair"] and again["done"] == []
    assert lost["failed"] == ["poison"] and lost["errors"]["poison"].startswith("KilledWorker")
    expected = expected_results(capture_folder, "robust", report=True)
    assert summary["reports"] == {name: report for name, (_, report) in expected.items() if report is not None}
    made = outputs(out)
    assert sorted(made) == ["card_a", "card_b", "pair"]  # nothing else, hidden temporary files included
    assert all(np.array_equal(made[name], expected[name][0]) for name in made)


def test_bad_arguments_are_refused_with_their_reason_and_nothing_written(tool, capture_folder):
    card = [str(capture_folder / f"card_a_{role}.png") for role in ("top", "bottom", "left", "right")]
    for args, what in ((("batch", "missing", "-o", "out"), "missing: cannot read the folder"),
                       (("batch", "in", "--four-method", "best", "-o", "out"), "unknown --four-method 'best'"),
                       (("batch", "in", "-o", "in/notes.txt"), "cannot create the output folder"),
                       (("batch", "in", "-o", "in"), "folder of the shots"),
                       (("batch", "in", "-o", "./in/."), "folder of the shots"),
                       (("holo4", *card, "-o", "out.png", "--report", "r.json"), "--method robust"),
                       (("batch", "in", "-o", "out", "--report", "s.csv"), "robust or --two-method robust"),
                       (("batch", "in", "-o", "out", "--four-method", "robust", "--report", "no/s.csv"), "no/s.csv"),
                       (("holo4", *card, "--method", "robust", "-o", "out.png", "--report", "r.json", "--mask",
                         "in/notes.txt/m.png"), "in/notes.txt/m.png")):
        assert what in tool.run(*args, expect=2).stderr
    assert [p.name for p in tool.folder.iterdir()] == ["in"]  # not a file written, the result included
    assert not (capture_folder / "card_a.png").exists()
    # With one reporting method the other kind of set gets a row without a report.
    tool.run("batch", "in", "-o", "out", "--four-method", "robust", "--report", "s.csv", expect=1)
    assert "\npair,detect,,,," in (tool.folder / "s.csv").read_text()
    # The pyramid method needs 65 x 65: a smaller pair is refused with the library's reason.
    small = tool.folder / "small"
    small.mkdir()
    for k in (1, 2):
        varnoth.write_image(str(small / f"pair_{k}.png"), noise(40, 40, seed=k))
    done = tool.run("batch", small, "-o", "out2", "--two-method", "pyramid", expect=1)
    assert "failed: pair: HologramsSeperation2: refused" in done.stdout


def test_batch_removes_the_temporary_files_of_killed_runs_and_succeeds(tool, capture_folder, tmp_path):
    """A run killed while writing leaves a temporary file only where the file system cannot write unnamed
    files; the next run removes those of this machine whose writer is gone, and no other."""
    good, out = tmp_path / "good", tmp_path / "out"
    good.mkdir(), out.mkdir()
    for path in capture_folder.glob("card_a_*"):
        os.rename(path, good / path.name)
    host, pid_max = socket.gethostname(), int(open("/proc/sys/kernel/pid_max").read())
    kept = [f".pair.tmp{os.getpid()}-3@{host}.png", f".card_a.tmp{pid_max + 1}-0@another-{host}.png"]
    for name in [f".card_a.tmp{pid_max + 1}-0@{host}.png", *kept]:
        (out / name).write_text("partial")
    done = tool.run("batch", good, "-o", out)
    assert "removed 1 temporary file" in done.stderr and done.stdout.startswith("batch: 1 done, 0 skipped, 0 failed")
    assert sorted(p.name for p in out.iterdir()) == sorted(kept) + ["card_a.png"]


def test_cluster_run_refuses_the_folder_of_the_shots(capture_folder):
    import varnoth.distributed

    with pytest.raises(ValueError, match="folder of the shots"):
        varnoth.distributed.process_folder(capture_folder, capture_folder / ".", client=object(), progress=False)


@pytest.mark.parametrize("stop, code", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
def test_batch_stops_on_a_signal_with_its_summary(tool, tmp_path, stop, code):
    folder, out = tmp_path / "many", tmp_path / "out"
    folder.mkdir()
    shots = four_shots(256, 5)
    for k in range(40):
        for role, shot in zip(("top", "bottom", "left", "right"), shots):
            varnoth.write_image(str(folder / f"s{k:02}_{role}.png"), shot)
    batch = subprocess.Popen([tool.path, "batch", str(folder), "-o", str(out), "--jobs", "1"], text=True,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(os.environ, VARNOTH_TRACE="0"))
    assert batch.stderr.readline().startswith("[1/40] ")
    batch.send_signal(stop)
    stdout, _ = batch.communicate(timeout=300)
    assert batch.returncode == code
    summary = re.match(r"batch: (\d+) done, 0 skipped, 0 failed, (\d+) not started \(stopped by SIG(INT|TERM)\)",
                       stdout)
    assert summary, stdout
    done, not_started = int(summary[1]), int(summary[2])
    assert done + not_started == 40 and not_started > 0
    written = sorted(p.name for p in out.iterdir())
    assert len(written) == done and not any(name.startswith(".") for name in written)
    assert all(varnoth.read_image(str(out / name)).shape == (256, 256, 3) for name in written)
