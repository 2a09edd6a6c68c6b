"""The capture report through Python, the tool and the batch: one report, the same figures, asked
only of the robust method and written whole. The figures' text: tests/services."""

import csv
import json

import numpy as np

import varnoth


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


def test_reports_are_refused_without_the_robust_method_and_written_whole(tool, capture_folder):
    card = [str(capture_folder / f"card_a_{role}.png") for role in ("top", "bottom", "left", "right")]
    for args, what in ((("holo4", *card, "-o", "out.png", "--report", "r.json"), "--method robust"),
                       (("batch", "in", "-o", "out", "--report", "s.csv"), "robust or --two-method robust"),
                       (("batch", "in", "-o", "out", "--four-method", "robust", "--report", "no/s.csv"), "no/s.csv"),
                       (("holo4", *card, "--method", "robust", "-o", "out.png", "--report", "r.json", "--mask",
                         "in/notes.txt/m.png"), "in/notes.txt/m.png")):
        assert what in tool.run(*args, expect=2).stderr
    assert [p.name for p in tool.folder.iterdir()] == ["in"]  # not a file written, the result included
    # With one reporting method the other kind of set gets a row without a report.
    tool.run("batch", "in", "-o", "out", "--four-method", "robust", "--report", "s.csv", expect=1)
    assert "\npair,detect,,,," in (tool.folder / "s.csv").read_text()

