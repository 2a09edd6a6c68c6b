"""Shared helpers: images made from a seeded generator, and the varnoth tool run on files."""

import os
import subprocess

import numpy as np
import pytest

import varnoth


def noise(height, width, channels=3, seed=1):
    """Textured pixels: every byte from a seeded generator."""
    shape = (height, width, channels) if channels == 3 else (height, width)
    return np.random.default_rng(seed).integers(0, 256, shape, dtype=np.uint8)


def document(height, width, seed=1, glare=None):
    """A page-like picture: paper with dark strokes, and optionally one saturated glare disc at glare=(y, x, r)."""
    rng = np.random.default_rng(seed)
    page = np.full((height, width, 3), 220, np.uint8) + rng.integers(0, 12, (height, width, 3), dtype=np.uint8)
    for _ in range(12):
        y, x = rng.integers(4, height - 8), rng.integers(4, width - 30)
        page[y:y + 3, x:x + rng.integers(8, 28)] = rng.integers(10, 90, 3, dtype=np.uint8)
    if glare is not None:
        gy, gx, r = glare
        yy, xx = np.ogrid[:height, :width]
        page[(yy - gy) ** 2 + (xx - gx) ** 2 <= r * r] = 255
    return page


def four_shots(size=128, seed=1):
    """top, bottom, left, right: one page with the glare in a different place in each shot."""
    c = size // 2
    places = [(size // 5, c), (size - size // 5, c), (c, size // 5), (c, size - size // 5)]
    return [document(size, size, seed, glare=(y, x, size // 10)) for y, x in places]


class Tool:
    """The varnoth command-line tool, run in a folder."""

    def __init__(self, path, folder):
        self.path = path
        self.folder = folder

    def file(self, name, image=None):
        """The path of `name` in the folder, first writing `image` there when given."""
        path = str(self.folder / name)
        if image is not None:
            varnoth.write_image(path, image)
        return path

    def run(self, *args, expect=0):
        done = subprocess.run([self.path, *map(str, args)], cwd=self.folder, capture_output=True, text=True,
                              env=dict(os.environ, VARNOTH_TRACE="0"))
        assert done.returncode == expect, done.stderr
        return done

    def image(self, *args):
        """Runs a command writing out.png and reads it back."""
        self.run(*args, "-o", self.file("out.png"))
        return varnoth.read_image(self.file("out.png"))


@pytest.fixture
def tool(tmp_path):
    path = os.environ.get("VARNOTH_TOOL")
    if not path or not os.path.exists(path):
        pytest.skip("VARNOTH_TOOL does not name the varnoth tool")
    return Tool(path, tmp_path)


@pytest.fixture
def capture_folder(tmp_path):
    """Three good sets in three formats, one set missing shots and one with an unreadable shot."""
    folder = tmp_path / "in"
    folder.mkdir()
    for name, ext, seed in (("card_a", "png", 1), ("card_b", "tif", 2)):
        for role, shot in zip(("top", "bottom", "left", "right"), four_shots(128, seed)):
            varnoth.write_image(str(folder / f"{name}_{role}.{ext}"), shot)
    for name, shot in zip(("lonely_top.png", "broken_2.png", "pair_1.bmp", "pair_2.bmp"), four_shots(96, 3)):
        varnoth.write_image(str(folder / name), shot)
    (folder / "broken_1.png").write_bytes(b"not an image")
    (folder / "notes.txt").write_text("not a shot")
    return folder
