"""The capture report in Python: the figures of the tool's JSON and the batch's CSV row."""

import csv
import json

import numpy as np
import pytest

import varnoth

ROLES = ("top", "bottom", "left", "right")


def lit_shots(size=128, lost=False, seed=7):
    """Four shots of print on paper at 185 to 192 levels (a lobe's surroundings must stay 40
    levels below the clip level to count as a lobe), each with its own unclipped lobe; with
    ``lost`` also one lobe clipped in every shot at the same place."""
    rng = np.random.default_rng(seed)
    page = np.full((size, size, 3), 185, np.uint8) + rng.integers(0, 8, (size, size, 3), dtype=np.uint8)
    for _ in range(size * size // 400):
        y, x = rng.integers(2, size - 6), rng.integers(2, size - 16)
        page[y:y + 2, x:x + rng.integers(4, 14)] = rng.integers(20, 90, 3, dtype=np.uint8)
    yy, xx = np.mgrid[:size, :size]

    def lobe(image, y, x, width, peak):
        glow = peak * np.exp(-((yy - y) ** 2 + (xx - x) ** 2) / (width * width))
        return np.minimum(255.0, image + glow[..., None] + 0.5).astype(np.uint8)

    own = [(0.2, 0.25), (0.33, 0.75), (0.47, 0.25), (0.6, 0.75)]
    shots = [lobe(page, y * size, x * size, size / 16, 90) for y, x in own]
    return [lobe(s, 0.53 * size, 0.5 * size, 0.055 * size, 400) for s in shots] if lost else shots


def flat(report):
    """The report's figures under the batch CSV's column names."""
    row = {k: v for k, v in report.items() if k not in ("largest_unrecoverable", "shots") and "mask" not in k}
    row.update({f"largest_unrecoverable_{k}": v for k, v in report["largest_unrecoverable"].items()})
    row["shots"] = len(report["shots"])
    for k, shot in enumerate(report["shots"], start=1):
        row.update({f"shot{k}_{name}": v for name, v in shot.items()})
    return row


@pytest.fixture
def capture_sets(tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    sets = {"clean": lit_shots(), "lost": lit_shots(lost=True)}
    for name, shots in sets.items():
        for role, shot in zip(ROLES, shots):
            varnoth.write_image(str(folder / f"{name}_{role}.png"), shot)
    return folder, sets


def test_report_is_the_same_through_python_the_tool_and_the_batch(tool, capture_sets, tmp_path):
    folder, sets = capture_sets
    tool.run("batch", folder, "-o", tmp_path / "out", "--four-method", "robust", "--report", tmp_path / "sets.csv")
    with open(tmp_path / "sets.csv", newline="") as file:
        rows = {row["name"]: row for row in csv.DictReader(file)}
    for name, verdict in (("clean", "ok"), ("lost", "rescan")):
        shots = sets[name]
        image, report = varnoth.holo4(*shots, method="robust", report=True, masks=True)
        assert report["verdict"] == verdict
        planted = np.all([shot.max(axis=2) >= 250 for shot in shots], axis=0).sum()
        assert abs(report["largest_unrecoverable"]["area"] - planted) <= 0.1 * planted
        assert np.count_nonzero(report["unrecoverable_mask"]) == round(report["unrecoverable_share"] * 128 * 128)

        paths = [str(folder / f"{name}_{role}.png") for role in ROLES]
        tool.run("holo4", *paths, "--method", "robust", "-o", tool.file("out.png"), "--report", tool.file("r.json"),
                 "--mask", tool.file("m.png"))
        assert json.loads(open(tool.file("r.json")).read()) == {k: v for k, v in report.items() if "mask" not in k}
        assert np.array_equal(varnoth.read_image(tool.file("m.png")), report["unrecoverable_mask"])
        assert np.array_equal(varnoth.read_image(tool.file("out.png")), image)

        row = rows[name]
        assert row.pop("name") == name and row.pop("method") == "robust" and float(row.pop("ms")) > 0
        expected = flat(report)
        assert set(row) == set(expected)
        assert all(row[k] == v if isinstance(v, str) else float(row[k]) == v for k, v in expected.items())

    pair, report = varnoth.holo2(*sets["lost"][:2], method="robust", report=True, masks=True)
    assert report["verdict"] == "rescan" and len(report["shots"]) == 2
    assert report["few_shots_mask"].shape == report["unrecoverable_mask"].shape == pair.shape[:2]


@pytest.mark.parametrize("call, message", [
    (lambda s: varnoth.holo4(*s, report=True), "method='robust'"),
    (lambda s: varnoth.holo2(s[0], s[1], method="detect", report=True), "method='robust'"),
    (lambda s: varnoth.holo4(*s, method="robust", masks=True), "needs report=True"),
])
def test_report_needs_the_robust_method(call, message):
    with pytest.raises(ValueError, match=message):
        call(lit_shots(64))


def test_cluster_run_returns_the_reports(capture_sets, tmp_path):
    distributed = pytest.importorskip("dask.distributed")
    import varnoth.distributed

    folder, sets = capture_sets
    with distributed.Client(processes=False, n_workers=1, threads_per_worker=1, dashboard_address=None) as client:
        summary = varnoth.distributed.process_folder(folder, tmp_path / "out", client=client, method4="robust",
                                                     progress=False)
        plain = varnoth.distributed.process_folder(folder, tmp_path / "plain", client=client, progress=False)
    assert summary["done"] == ["clean", "lost"] and plain["reports"] == {}
    assert summary["reports"] == {name: varnoth.holo4(*shots, method="robust", report=True)[1]
                                  for name, shots in sets.items()}
