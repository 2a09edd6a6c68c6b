"""How arrays are taken and refused, refusals of the library, calls from two threads, and hostile arguments at the
module's edge: thread limits, paths, sizes and objects that are not arrays."""

import gc
import pathlib
import pickle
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
    assert not np.shares_memory(result, shots[2]) and result.flags.writeable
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


def library_arrays(folder, images):
    """The images as read_image gives them: arrays showing the library's own images."""
    paths = [str(folder / f"library{i}.png") for i in range(len(images))]
    for path, image in zip(paths, images):
        varnoth.write_image(path, image)
    return [varnoth.read_image(path) for path in paths]


@pytest.mark.parametrize("ext", ["png", "bmp", "tif"])
def test_read_arrays_own_their_pixels_and_write_the_file_they_were_read_from(tmp_path, ext):
    # 23 pixels: rows of 23 and 69 bytes, padded to 24 and 72 in the library's images.
    for image in (noise(17, 23, 3), noise(17, 23, 1)):
        first, second = str(tmp_path / f"first.{ext}"), str(tmp_path / f"second.{ext}")
        varnoth.write_image(first, image)
        read, again = varnoth.read_image(first), varnoth.read_image(first)
        assert not np.shares_memory(read, again) and not np.shares_memory(read, image)
        varnoth.write_image(second, read)
        assert pathlib.Path(first).read_bytes() == pathlib.Path(second).read_bytes()
        assert np.array_equal(pickle.loads(pickle.dumps(read)), image)
        flipped = varnoth.read_image(first)[::-1]  # the view alone keeps the image alive
        gc.collect()
        assert np.array_equal(flipped, image[::-1])


_VIEWS = {
    "whole": lambda a: a,
    "view of the whole": lambda a: a[:],
    "slice": lambda a: a[3:-2, 4:-1],
    "flipped rows": lambda a: a[::-1],
    "flipped columns": lambda a: a[:, ::-1],
    "grey as colour": lambda a: a[:, :, 1],
}


@pytest.mark.parametrize("view", list(_VIEWS))
def test_holo4_reads_library_arrays_and_their_views_as_their_copies(tmp_path, view):
    shots = [_VIEWS[view](a) for a in library_arrays(tmp_path, four_shots(96))]
    if view == "grey as colour":  # a library grey image, which holo4 spreads to B = G = R
        shots = library_arrays(tmp_path, [np.ascontiguousarray(s) for s in shots])
    copies = [s.copy() for s in shots]  # ascontiguousarray would keep a flipped view, already C-ordered
    for method in varnoth.holo4_methods():
        assert np.array_equal(varnoth.holo4(*shots, method=method), varnoth.holo4(*copies, method=method)), method


_CALLS = {
    "holo2": lambda a, b: varnoth.holo2(a, b, method="robust"),
    "glare_scores": lambda a, b: varnoth.glare_scores(a, b),
    "edges": lambda a, b: varnoth.edges(a, b),
    "subtract": varnoth.subtract,
    "fuse with a map": lambda a, b: varnoth.fuse(a, b, levels=4, map=varnoth.hills(a, 12)),
    "stitch": lambda a, b: varnoth.stitch(a, b, b, a, offsets=[(40, 150)] * 4, levels=3),
    "warp_affine": lambda a, b: varnoth.warp_affine(a, (0.9, 0.1, 3.5, -0.08, 1.05, -2.25)),
    "seam": lambda a, b: varnoth.seam(a, (0.001, -0.05, 25.0), (5, 60)),
    "stretch": lambda a, b: varnoth.stretch(a),
    "hills": lambda a, b: varnoth.hills(b, 12),
    "insert": lambda a, b: varnoth.insert(varnoth.stretch(a[10:20, 10:30]), b, at=(5, 7)),
    "huffman": lambda a, b: varnoth.huffman(image=a),
    "correlate": lambda a, b: varnoth.correlate(a, b, (40, 30))["table"],
}


def checked_results(a, b):
    """Each call's result on a and b, which must equal the call's on copies and leave a and b as they were."""
    copies = [a.copy(), b.copy()]
    results = {}
    for name, call in _CALLS.items():
        results[name] = call(a, b)
        assert np.array_equal(a, copies[0]) and np.array_equal(b, copies[1]), f"{name} wrote into its arguments"
        assert np.array_equal(results[name], call(*copies)), name
    return results


def test_calls_read_library_arrays_as_their_copies_and_see_writes_into_them(tmp_path):
    a, b = library_arrays(tmp_path, four_shots(200)[2:])  # the size from which glare scores are not 0
    b = varnoth.stretch(b)  # a result shows a library image as much as a read array does
    before = checked_results(a, b)
    a[20:40, 30:60] = 0
    b[50:60] = 255
    after = checked_results(a, b)
    assert [name for name in _CALLS if np.array_equal(after[name], before[name])] == []
