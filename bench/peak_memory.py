"""Peak memory and round-trip time of the glare methods on A4 shots, as users run them.

For each page size and four-shot method: the tool (`varnoth holo4`), the Python module (read the
four files, holo4, write) and, at A4, `varnoth batch` over a folder of sets. Each run is its own
process, so its peak resident set is the kernel's figure for that run alone (wait4's ru_maxrss).
The ratio sets the peak beside the bytes the run must hold anyway: four shots and one result.

The shots are written as most programs write PNG files: libpng's adaptive row filters (per row
the filter of least absolute sum) and zlib's default level, in IDAT chunks of 8 KiB.

    /usr/bin/python3 bench/peak_memory.py build-bench [--sizes a4,a4-600] [--sets 8] [--methods steps]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

import numpy as np

# Pages at 300 and 600 dpi: A4 is 210 x 297 mm.
SIZES = {"a4": (2480, 3508), "a4-600": (4960, 7016)}
# The methods whose batch throughput is a goal: the default and the robust page.
BATCH_METHODS = ("pyramid", "robust")
# libpng's IDAT chunk size (its default zlib output buffer).
IDAT_CHUNK = 8192
# zlib's default compression level, which libpng and most programs keep.
ZLIB_DEFAULT_LEVEL = 6


def paeth(a, b, c):
    p = a.astype(np.int16) + b - c
    pa, pb, pc = np.abs(p - a), np.abs(p - b), np.abs(p - c)
    return np.where((pa <= pb) & (pa <= pc), a, np.where(pb <= pc, b, c)).astype(np.uint8)


def filtered_rows(rgb):
    """Each row under the filter of least absolute sum (as signed bytes), libpng's heuristic."""
    h, w, _ = rgb.shape
    raw = rgb.reshape(h, w * 3)
    up = np.vstack([np.zeros((1, w * 3), np.uint8), raw[:-1]])
    left = np.hstack([np.zeros((h, 3), np.uint8), raw[:, :-3]])
    upleft = np.hstack([np.zeros((h, 3), np.uint8), up[:, :-3]])
    candidates = [
        raw,
        raw - left,
        raw - up,
        raw - ((left.astype(np.uint16) + up) >> 1).astype(np.uint8),
        raw - paeth(left, up, upleft),
    ]
    costs = np.stack([np.abs(c.view(np.int8).astype(np.int32)).sum(axis=1) for c in candidates])
    choice = costs.argmin(axis=0)
    out = np.empty((h, 1 + w * 3), np.uint8)
    out[:, 0] = choice
    for f, c in enumerate(candidates):
        out[choice == f, 1:] = c[choice == f]
    return out


def write_png_as_others_do(path, bgr):
    def chunk(kind, data):
        body = kind + data
        return len(data).to_bytes(4, "big") + body + zlib.crc32(body).to_bytes(4, "big")

    h, w, _ = bgr.shape
    stream = zlib.compress(filtered_rows(bgr[:, :, ::-1]).tobytes(), ZLIB_DEFAULT_LEVEL)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", w.to_bytes(4, "big") + h.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])))
        for i in range(0, len(stream), IDAT_CHUNK):
            f.write(chunk(b"IDAT", stream[i:i + IDAT_CHUNK]))
        f.write(chunk(b"IEND", b""))


def page_shots(width, height, seed=7):
    """A printed page under four directional lights, each shot with a glare disc of its own."""
    rng = np.random.default_rng(seed)
    page = np.full((height, width, 3), 232, np.uint8)
    scale = width / 2480  # sizes below are at 300 dpi
    for _ in range(int(900 * scale * scale)):  # word-sized strokes of dark ink
        y, x = rng.integers(0, height - 40 * scale), rng.integers(0, width - 200 * scale)
        page[y:y + int(rng.integers(8, 30) * scale), x:x + int(rng.integers(30, 200) * scale)] = rng.integers(10, 80, 3)
    yy, xx = np.mgrid[0:height, 0:width].astype(np.float32)
    shots = []
    for k, (cy, cx) in enumerate(((0.2, 0.5), (0.8, 0.5), (0.5, 0.2), (0.5, 0.8))):
        light = 0.85 + 0.15 * (1 - np.hypot(yy / height - cy, xx / width - cx))
        glare = np.clip(1.6 - np.hypot(yy - cy * height, xx - cx * width) / (180 * scale), 0, 1) * 255
        shot = np.clip(page * light[..., None] + glare[..., None] + rng.normal(0, 2, (height, width, 3)), 0, 255)
        shots.append(shot.astype(np.uint8))
        del light, glare
    return shots


# Started from this script, a child would carry this process's own peak (the generated pages)
# into its figure: the kernel keeps the high-water mark across fork and exec. A small launcher
# process starts each run instead and reports the run's own figures.
LAUNCHER = """
import os, sys, time
start = time.perf_counter()
quiet = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
pid = os.posix_spawn(sys.argv[1], sys.argv[1:], os.environ, file_actions=quiet)
_, status, usage = os.wait4(pid, 0)
print(status, usage.ru_maxrss, time.perf_counter() - start)
"""


def peak_of(argv):
    """Peak resident MiB and wall seconds of one run."""
    out = subprocess.run([sys.executable, "-c", LAUNCHER, *argv], check=True, capture_output=True, text=True).stdout
    status, max_rss_kib, wall = out.split()
    if status != "0":
        raise RuntimeError(f"{' '.join(argv)} exited with status {status}")
    return int(max_rss_kib) / 1024.0, float(wall)


PYTHON_RUN = """
import sys, time, varnoth
shots = [varnoth.read_image(p) for p in sys.argv[2:6]]
start = time.perf_counter()
result = varnoth.holo4(*shots, method=sys.argv[1])
with open(sys.argv[7], "w") as f:
    f.write(str(time.perf_counter() - start))
varnoth.write_image(sys.argv[6], result)
"""


def measure(build, sizes, sets, only=None):
    tool = os.path.join(build, "tools", "varnoth")
    env_python = os.path.join(build, "python")
    os.environ["PYTHONPATH"] = env_python + os.pathsep + os.environ.get("PYTHONPATH", "")
    sys.path.insert(0, env_python)
    import varnoth

    methods = [m for m in varnoth.holo4_methods() if only is None or m in only]
    work = tempfile.mkdtemp(prefix="varnoth_memory_")
    rows = []
    try:
        for size in sizes:
            width, height = SIZES[size]
            paths = [os.path.join(work, f"{size}_{s}.png") for s in ("top", "bottom", "left", "right")]
            for path, shot in zip(paths, page_shots(width, height)):
                write_png_as_others_do(path, shot)
            pages_mib = 5 * width * height * 3 / 2**20  # four shots and the result
            out = os.path.join(work, "out.png")
            timing = os.path.join(work, "compose_seconds")
            for method in methods:
                tool_mib, tool_wall = peak_of([tool, "holo4", "--method", method, *paths, "-o", out])
                py_mib, _ = peak_of([sys.executable, "-c", PYTHON_RUN, method, *paths, out, timing])
                with open(timing) as f:
                    compose = float(f.read())
                rows.append((size, method, tool_mib, tool_mib / pages_mib, py_mib, py_mib / pages_mib, tool_wall,
                             compose, tool_wall / compose))
            if size == "a4" and sets > 0:
                batch_rows(tool, work, paths, sets, pages_mib, methods)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print_table(rows)


def batch_rows(tool, work, paths, sets, pages_mib, methods):
    folder = os.path.join(work, "sets")
    os.makedirs(folder, exist_ok=True)
    for i in range(sets):
        for path, side in zip(paths, ("top", "bottom", "left", "right")):
            os.link(path, os.path.join(folder, f"set{i:03d}_{side}.png"))
    print(f"varnoth batch, {sets} A4 sets, PNG in (adaptive filters, zlib level 6) and out, default workers")
    print("| method | sets/min | peak MiB | peak / (jobs x set) |")
    print("|---|---|---|---|")
    jobs = os.cpu_count() or 1
    for method in methods:
        results = os.path.join(work, "results")
        shutil.rmtree(results, ignore_errors=True)
        mib, wall = peak_of([tool, "batch", folder, "-o", results, "--four-method", method])
        print(f"| {method} | {60 * sets / wall:.0f} | {mib:.0f} | {mib / (min(jobs, sets) * pages_mib):.2f} |")
    print()


def print_table(rows):
    print("Peak resident memory (MiB) and its ratio to four shots + result; holo4 round trip against composition")
    print("| size | method | tool MiB | tool ratio | Python MiB | Python ratio | tool s | compose s | round trip / compose |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print(f"| {r[0]} | {r[1]} | {r[2]:.0f} | {r[3]:.2f} | {r[4]:.0f} | {r[5]:.2f} | {r[6]:.2f} | {r[7]:.3f} | "
              f"{r[8]:.1f} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="build folder with tools/varnoth and the Python module")
    parser.add_argument("--sizes", default="a4,a4-600", help="comma-separated: " + ", ".join(SIZES))
    parser.add_argument("--sets", type=int, default=8, help="A4 sets in the batch run (0: no batch run)")
    parser.add_argument("--methods", help="comma-separated four-shot methods to measure (default: all)")
    args = parser.parse_args()
    measure(args.build, args.sizes.split(","), args.sets, args.methods.split(",") if args.methods else None)


if __name__ == "__main__":
    main()
