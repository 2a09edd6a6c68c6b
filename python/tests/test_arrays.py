"""How arrays are taken and refused, refusals of the library, calls from two threads, and hostile arguments at the
module's edge: thread limits, paths, sizes and objects that are not arrays."""

import threading

import numpy as np
import pytest

import varnoth
from conftest import four_shots, noise


def test_strided_views_read_as_their_contiguous_copies():
    base = noise(130, 140, 3, seed=21)
    views = {
        "mirrored rows": base[::-1],
        "mirrored columns": base[:, ::-1],
        "every other pixel": base[::2, ::2],
        "channels reversed": base[:, :, ::-1],
        "transposed": base.transpose(1, 0, 2),
        "fortran order": np.asfortranarray(base),
        "grey column of a wider array": base[:, :, 1],
    }
    for name, view in views.items():
        expected = varnoth.stretch(np.ascontiguousarray(view))
        assert np.array_equal(varnoth.stretch(view), expected), name
    shots = four_shots(128)
    mirrored = [shot[:, ::-1] for shot in shots]
    assert np.array_equal(varnoth.holo4(*mirrored), varnoth.holo4(*[s.copy() for s in mirrored]))


def test_inputs_are_left_unchanged_and_results_are_new_arrays():
    shots = four_shots(96)
    before = [s.copy() for s in shots]
    result = varnoth.holo2(shots[2], shots[3], method="detect")
    dst = noise(30, 30, 3)
    inserted = varnoth.insert(noise(5, 5, 3, seed=2), dst, at=(3, 3))
    assert all(np.array_equal(a, b) for a, b in zip(shots, before))
    # A sub-step's refusal that the detect method recovers from is no refusal of the call.
    assert result.shape == (96, 96, 3)
    assert not np.shares_memory(result, shots[2]) and result.flags.c_contiguous and result.flags.writeable
    assert not np.array_equal(inserted, dst) and np.array_equal(dst, noise(30, 30, 3))


@pytest.mark.parametrize("bad, reason", [
    (np.zeros((20, 20, 3), np.uint16), "uint8"),
    (np.zeros((20, 20, 3), np.float32), "uint8"),
    (np.zeros((20, 20, 4), np.uint8), "H x W x 3"),
    (np.zeros(20, np.uint8), "H x W x 3"),
    (np.zeros((0, 20, 3), np.uint8), "image size"),
    (np.zeros((20, 20, 3), np.int8), "uint8"),
    (np.zeros((20, 20, 3), bool), "uint8"),
    (np.broadcast_to(np.zeros(3, np.uint8), (20000, 20000, 3)), "image size"),
])
def test_wrong_arrays_are_refused_before_the_call(bad, reason):
    with pytest.raises(ValueError, match=reason):
        varnoth.stretch(bad)


_A, _B, _SMALL, _SHOTS = noise(40, 40, 3), noise(40, 41, 3), noise(40, 40, 3), four_shots(64)


@pytest.mark.parametrize("call, reason", [
    (lambda: varnoth.add(_A, _B), "one shape"),
    (lambda: varnoth.add(_A, _A[:, :, 0]), "one shape"),
    (lambda: varnoth.holo4(_A, _A, _A, _B), "one size"),
    (lambda: varnoth.holo4(_A, _A, _A, _A, method="nope"), "unknown method 'nope'"),
    (lambda: varnoth.fuse(_A, _A, levels=0), "levels"),
    (lambda: varnoth.warp_affine(_A, (1, 0, float("nan"), 0, 1, 0)), "finite"),
    (lambda: varnoth.ir(), "either"),
    (lambda: varnoth.holo4(*_SHOTS, report=True), "method='robust'"),
    (lambda: varnoth.holo4(*_SHOTS, method="robust", masks=True), "needs report=True"),
    # The library's own refusals carry its reason.
    (lambda: varnoth.holo4(_SMALL, _SMALL, _SMALL, _SMALL), "HologramsRemove4Img: refused, 40x40 is too small"),
    (lambda: varnoth.holo2(_SMALL, noise(40, 40, 3, seed=2), method="pyramid"),
     "HologramsSeperation2: refused, 40x40 is too small"),
    (lambda: varnoth.warp_affine(_SMALL, (1e-4, 0, 0, 0, 1e-4, 0), fit=True), "matrix with fit=True: the output would be about"),
    (lambda: varnoth.warp_affine(_SMALL, (0, 0, 0, 0, 0, 0), fit=True), "singular"),
    (lambda: varnoth.seam(_SMALL, (1e9, 0.0, 0.0), (0, 30)), "DualCMOSFixAlongCurve: refused, the seam leaves the image far behind"),
    (lambda: varnoth.huffman(histogram=[2**31 - 1, 5]), "the codes cannot be built"),
    (lambda: varnoth.fuse(_SMALL, _SMALL), "too small for 6 levels"),
])
def test_mismatched_arguments_and_library_refusals_carry_their_reason(call, reason):
    with pytest.raises(ValueError, match=reason):
        call()


def test_an_empty_histogram_is_no_refusal():
    assert varnoth.huffman(histogram=[0, 0, 0]) == []


def test_two_threads_compose_at_once():
    first, second = four_shots(160, seed=31), four_shots(160, seed=32)
    calls = [lambda: varnoth.holo4(*first), lambda: varnoth.holo2(second[2], second[3], method="votes")]
    expected, results = [call() for call in calls], [None, None]
    start = threading.Barrier(2)

    def compose(index):
        start.wait()
        for _ in range(3):
            results[index] = calls[index]()

    threads = [threading.Thread(target=compose, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(np.array_equal(r, e) for r, e in zip(results, expected))


def test_python_runs_while_a_call_works():
    """With the GIL held through the call, this thread could not count at all while the other composes."""
    shots = four_shots(384, seed=33)
    worker = threading.Thread(target=lambda: [varnoth.holo4(*shots) for _ in range(3)])
    count = 0
    worker.start()
    while worker.is_alive():
        count += 1
    worker.join()
    assert count > 1000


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
