"""Varnoth64 for Python: image processing for multi-shot document scans.

Images are numpy arrays as OpenCV-Python holds them: H x W x 3 uint8 in B, G, R order, or
H x W uint8 grey. Any strides are read (one copy into the library's row layout); results and
read_image arrays are new arrays showing the library's own images (rows bottom-up, so not
C-contiguous), which later calls read without that copy. Every call releases the GIL, so Python
threads run calls in parallel. A refusal of the library raises ValueError carrying its reason; a
wrong dtype, shape or size is refused before the call.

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


def compose_set(shots, method4="pyramid", method2="detect", report=False):
    """The glare-free image of one capture set, as ``varnoth batch`` makes it.

    shots: four arrays (top, bottom, left, right) through holo4, or two through holo2 over the
    whole height. With ``report``, returns ``(image, report)``: the capture report dict of
    ``holo4(..., report=True)`` when the set's method makes one ("robust"), else None.
    """
    if len(shots) not in (2, 4):
        raise ValueError(f"a capture set has four or two shots, got {len(shots)}")
    method = method4 if len(shots) == 4 else method2
    compose = holo4 if len(shots) == 4 else holo2
    if report and method == "robust":
        return compose(*shots, method=method, report=True)
    image = compose(*shots, method=method)
    return (image, None) if report else image
