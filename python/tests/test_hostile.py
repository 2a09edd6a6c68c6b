"""Hostile arguments at the module's edge: thread limits, paths, sizes and objects that are not arrays."""

import numpy as np
import pytest

import varnoth
from conftest import noise


@pytest.mark.parametrize("limit", [10**7, 2**31 - 1])
def test_huge_thread_limits_are_bounded(limit):
    try:
        varnoth.set_thread_limit(limit)
        assert 1 <= varnoth.get_thread_limit() < 10**7
        image = noise(300, 300, 3)
        assert np.array_equal(varnoth.stretch(image), varnoth.stretch(image.copy()))
    finally:
        varnoth.set_thread_limit(0)


def test_paths_with_a_nul_byte_are_refused(tmp_path):
    image = noise(8, 8, 3)
    varnoth.write_image(str(tmp_path / "a.png"), image)
    for call in (lambda: varnoth.read_image(str(tmp_path / "a.png") + "\0x"),
                 lambda: varnoth.write_image(str(tmp_path / "cut") + "\0tail.png", image),
                 lambda: varnoth.find_capture_sets(str(tmp_path) + "\0x")):
        with pytest.raises(ValueError, match="NUL"):
            call()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.png"]


def test_write_refuses_what_read_would_refuse(tmp_path):
    wide = np.broadcast_to(np.zeros(3, np.uint8), (1, 65536, 3))
    with pytest.raises(ValueError, match="larger than image files are read"):
        varnoth.write_image(str(tmp_path / "wide.png"), wide)
    assert list(tmp_path.iterdir()) == []
    edge = np.zeros((1, 65535), np.uint8)
    varnoth.write_image(str(tmp_path / "edge.png"), edge)
    assert varnoth.read_image(str(tmp_path / "edge.png")).shape == (1, 65535)


@pytest.mark.parametrize("call, argument", [
    (lambda img: varnoth.stretch((1, 2)), "image"),
    (lambda img: varnoth.add(img, ((1, 2), (3, 4))), "b"),
    (lambda img: varnoth.holo4(img, img, (img,), img), "left"),
    (lambda img: varnoth.holo2(img, None), "img2"),
    (lambda img: varnoth.fuse(img, img, map=(1,)), "map"),
    (lambda img: varnoth.insert(img, img, mask=()), "mask"),
    (lambda img: varnoth.ir(planes=[img[:, :, 0], (1,), img[:, :, 0]]), r"planes\[1\]"),
    (lambda img: varnoth.huffman(image=(0, 1)), "image"),
    (lambda img: varnoth.write_image("x.png", (1, 2)), "image"),
])
def test_objects_that_are_not_arrays_raise_type_error_naming_the_argument(call, argument):
    with pytest.raises(TypeError, match=f"^{argument}: expected a numpy array, got (tuple|NoneType)$"):
        call(noise(64, 64, 3))
