"""Varnoth64 for Python: image processing for multi-shot document scans.

Images are numpy arrays as OpenCV-Python holds them: H x W x 3 uint8 in B, G, R order, or
H x W uint8 grey. Any strides are read (one copy into the library's row layout); results are
new arrays. Every call releases the GIL, so Python threads run calls in parallel. A refusal of
the library raises ValueError carrying its reason; a wrong dtype, shape or size is refused
before the call.

    import varnoth
    shots = [varnoth.read_image(f"card_{s}.png") for s in ("top", "bottom", "left", "right")]
    clean = varnoth.holo4(*shots, method="pyramid")
    varnoth.write_image("card.png", clean)

For a folder of capture sets see ``varnoth batch`` and :mod:`varnoth.distributed`.
"""

from ._varnoth import (
    add,
    correlate,
    edges,
    find_capture_sets,
    fuse,
    get_thread_limit,
    glare_scores,
    hills,
    holo2,
    holo2_methods,
    holo4,
    holo4_methods,
    huffman,
    insert,
    ir,
    match_channels,
    read_image,
    seam,
    set_thread_limit,
    stitch,
    stretch,
    subtract,
    warp_affine,
    warp_radial,
    write_image,
)

__all__ = [
    "add", "correlate", "edges", "find_capture_sets", "fuse", "get_thread_limit", "glare_scores", "hills",
    "holo2", "holo2_methods", "holo4", "holo4_methods", "huffman", "insert", "ir", "match_channels",
    "read_image", "seam", "set_thread_limit", "stitch", "stretch", "subtract", "warp_affine", "warp_radial",
    "write_image", "compose_set",
]


def compose_set(shots, method4="pyramid", method2="detect"):
    """The glare-free image of one capture set, as ``varnoth batch`` makes it.

    shots: four arrays (top, bottom, left, right) through holo4, or two through holo2 over the
    whole height.
    """
    if len(shots) == 4:
        return holo4(*shots, method=method4)
    if len(shots) == 2:
        return holo2(shots[0], shots[1], method=method2)
    raise ValueError(f"a capture set has four or two shots, got {len(shots)}")
