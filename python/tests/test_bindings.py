"""Each binding gives the bytes the tool's C++ call gives on the same image."""

import json
import re

import numpy as np
import pytest

import varnoth
from conftest import four_shots, noise


def same(actual, expected):
    assert actual.dtype == np.uint8 and actual.shape == expected.shape
    assert np.array_equal(actual, expected)


@pytest.mark.parametrize("method", sorted(varnoth.holo4_methods()))
def test_holo4_matches_tool(tool, method):
    shots = four_shots(128)
    paths = [tool.file(f"s{i}.png", shot) for i, shot in enumerate(shots)]
    same(varnoth.holo4(*shots, method=method), tool.image("holo4", *paths, "--method", method))


@pytest.mark.parametrize("method", sorted(varnoth.holo2_methods()))
def test_holo2_and_glare_scores_match_tool(tool, method):
    shots = four_shots(96)
    a, b = tool.file("a.png", shots[2]), tool.file("b.png", shots[3])
    same(varnoth.holo2(shots[2], shots[3], method=method), tool.image("holo2", a, b, "--method", method))
    printed = tool.run("holo2", a, b, "--method", method, "--rows", "10:90", "-o", tool.file("out.png")).stdout
    same(varnoth.holo2(shots[2], shots[3], method=method, rows=(10, 90)), varnoth.read_image(tool.file("out.png")))
    scores = tuple(int(v) for v in re.search(r"image 1 = (\d+), image 2 = (\d+)", printed).groups())
    assert varnoth.glare_scores(shots[2], shots[3], rows=(10, 90)) == scores


def test_edges_match_tool(tool):
    a, b = noise(60, 70, seed=1), noise(60, 70, seed=2)
    pa, pb = tool.file("a.png", a), tool.file("b.png", b)
    for direction in ("h", "v", "both"):
        tool.run("edges", pa, pb, "-o", tool.file("m1.png"), "--second", tool.file("m2.png"), "--threshold", "20",
                 "--direction", direction)
        m1, m2 = varnoth.edges(a, b, threshold=20, direction=direction)
        same(m1, varnoth.read_image(tool.file("m1.png")))
        same(m2, varnoth.read_image(tool.file("m2.png")))


@pytest.mark.parametrize("channels", [1, 3])
def test_fusion_matches_tool(tool, channels):
    a, b = noise(120, 110, channels, seed=3), noise(120, 110, channels, seed=4)
    pa, pb = tool.file("a.png", a), tool.file("b.png", b)
    same(varnoth.fuse(a, b, levels=4), tool.image("fuse", pa, pb, "--levels", 4))
    blend = noise(120, 110, 1, seed=5)
    same(varnoth.fuse(a, b, map=blend), tool.image("fuse", pa, pb, "--map", tool.file("map.png", blend)))
    same(varnoth.fuse(a, b, negate=True), tool.image("fuse", pa, pb, "--negate"))
    images = [noise(80, 90, channels, seed=s) for s in range(4)]
    paths = [tool.file(f"q{i}.png", image) for i, image in enumerate(images)]
    offsets = [(40, 150), (50, 152), (41, 149), (45, 150)]
    same(varnoth.stitch(*images, offsets=offsets, levels=3),
         tool.image("stitch", *paths, "--offsets", ",".join(f"{x},{y}" for x, y in offsets), "--levels", 3))


def test_channels_match_tool(tool):
    image = four_shots(96)[0]
    path = tool.file("c.png", image)
    same(varnoth.ir(image), tool.image("ir", path))
    assert varnoth.match_channels(image) == json.loads(tool.run("match-channels", path, "--json").stdout)["segments"]
    planes = [image[:, :, 2].copy(), image[:, :, 1].copy(), image[:, :, 0].copy()]
    same(varnoth.ir(planes=planes), varnoth.ir(image))


@pytest.mark.parametrize("channels", [1, 3])
def test_warps_and_arithmetic_match_tool(tool, channels):
    image = noise(50, 64, channels, seed=7)
    path = tool.file("w.png", image)
    matrix = (0.9, 0.1, 3.5, -0.08, 1.05, -2.25)
    text = ",".join(map(str, matrix))
    same(varnoth.warp_affine(image, matrix), tool.image("warp", "affine", path, "--matrix", text))
    printed = tool.run("warp", "affine", path, "--matrix", text, "--fit",
                       "--shift", "-2.5,0.25", "-o", tool.file("fit.png")).stdout
    warped, corners = varnoth.warp_affine(image, matrix, fit=True, shift=(-2.5, 0.25), return_corners=True)
    same(warped, varnoth.read_image(tool.file("fit.png")))
    assert corners == [tuple(map(int, m)) for m in re.findall(r"-> (-?\d+),(-?\d+)", printed)]
    same(varnoth.warp_radial(image, (0.05, -0.02, 0.01), centre=(0.1, -0.1)),
         tool.image("warp", "radial", path, "--k", "0.05,-0.02,0.01", "--centre", "0.1,-0.1"))
    same(varnoth.warp_radial(image, (0.05, 0.0, 0.0), scale=(70, 40)),
         tool.image("warp", "radial", path, "--k", "0.05,0,0", "--scale", "70x40"))
    same(varnoth.seam(image, (0.001, -0.05, 25.0), (5, 60), angle=1.5),
         tool.image("seam", path, "--curve", "0.001,-0.05,25", "--columns", "5:60", "--angle", "1.5"))
    same(varnoth.hills(image, 12), tool.image("hills", path, "--threshold", 12))
    a, b = noise(30, 41, channels, seed=10), noise(30, 41, channels, seed=11)
    pa, pb = tool.file("a.png", a), tool.file("b.png", b)
    same(varnoth.add(a, b), tool.image("add", pa, pb))
    same(varnoth.subtract(a, b), tool.image("subtract", pa, pb))
    same(varnoth.stretch(a), tool.image("stretch", pa))
    small = noise(10, 12, channels, seed=12)
    mask = (noise(10, 12, channels, seed=13) > 128).astype(np.uint8) * 255
    ps, pm = tool.file("s.png", small), tool.file("m.png", mask)
    same(varnoth.insert(small, a, at=(5, 7), mask=mask), tool.image("insert", ps, pa, "--at", "5,7", "--mask", pm))


def test_correlation_and_huffman_match_tool(tool):
    a, b = noise(40, 50, 1, seed=8), noise(40, 50, 1, seed=9)
    b[5:35, 8:48] = a[3:33, 5:45]  # b holds a's content moved by (3, 2)
    pa, pb = tool.file("a.png", a), tool.file("b.png", b)
    printed = tool.run("correlate", pa, pb, "--point", "20,18", "--radius", 4, "--window", 3).stdout
    result = varnoth.correlate(a, b, (20, 18), radius=4, window=3)
    dx, dy, weight = re.search(r"displacement \((-?\d+),(-?\d+)\) from the point, weight ([\d.]+)", printed).groups()
    assert result["best"] == (int(dx), int(dy)) == (3, 2)
    assert f"{result['best_weight']:.6f}" == weight
    assert result["weights"].shape == (9, 9) and result["table"].dtype == np.float32

    printed = tool.run("huffman", "--image", pa).stdout
    rows = re.findall(r"^\s+(\d+)\s+(\d+)\s+(\d+)\s+([01]+|\(empty\))$", printed, re.M)
    expected = [{"symbol": int(s), "count": int(c), "length": int(n), "code": w} for s, c, n, w in rows]
    assert varnoth.huffman(image=a) == expected


def test_files_round_trip(tmp_path):
    for image in (noise(17, 23, 3), noise(17, 23, 1)):
        for ext in ("png", "bmp", "tif"):
            path = str(tmp_path / f"x.{ext}")
            varnoth.write_image(path, image)
            same(varnoth.read_image(path), image)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["x.bmp", "x.png", "x.tif"]
