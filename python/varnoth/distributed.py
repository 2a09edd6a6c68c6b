"""The batch of ``varnoth batch`` on a Dask cluster.

Each capture set is one task: the worker reads the shots from the shared folder, composes them
with the bindings and writes NAME.png there (through a temporary file renamed into place). The
client only lists the sets, shows progress and collects the failures; Dask's own scheduler
places the tasks.
"""

import os
import time
import uuid

import varnoth
from varnoth import _varnoth


def _process_set(name, shots, out_path, method4, method2):
    """Runs on a worker: returns (name, None, report) when done (report: the capture report dict
    of a robust set, else None), (name, reason, None) when the set failed."""
    try:
        images = [varnoth.read_image(path) for path in shots]
        image, report = varnoth.compose_set(images, method4, method2, report=True)
        varnoth.write_image(out_path, image)
        return name, None, report
    except (ValueError, MemoryError, OSError) as error:
        return name, str(error), None


def _run_sets(client, work, slots, method4, method2):
    """Yields (name, reason, report) as the sets of ``work`` finish, at most ``slots`` handed out at once
    (the next as one finishes), so memory stays bounded as in ``varnoth batch``."""
    from dask.distributed import as_completed

    names = {}
    pending = iter(work)
    running = as_completed()

    def submit_next():
        item = next(pending, None)
        if item is not None:
            name, shots, out_path = item
            # Keys unique per call: two runs on one cluster that share set names must not share results.
            future = client.submit(_process_set, name, shots, out_path, method4, method2,
                                   key=f"varnoth-{name}-{uuid.uuid4().hex}")
            names[future] = name
            running.add(future)

    for _ in range(slots):
        submit_next()
    for future in running:
        submit_next()
        try:
            _, reason, report = future.result()
        except Exception as error:  # a worker lost, or an error outside the set's own work
            reason, report = f"{type(error).__name__}: {error}", None
        yield names[future], reason, report


def _report(done_count, total, name, reason, started):
    elapsed = time.monotonic() - started
    per_minute = done_count * 60.0 / max(elapsed, 1e-3)
    left = (total - done_count) * elapsed / done_count
    state = "done" if reason is None else "failed: " + reason
    print(f"[{done_count}/{total}] {name}: {state} ({per_minute:.1f} sets/min, {left:.0f} s left)", flush=True)


def process_folder(in_dir, out_dir, client=None, force=False, method4="pyramid", method2="detect",
                   progress=True):
    """Composes every capture set of ``in_dir`` into ``out_dir/NAME.png`` on a Dask cluster.

    Sets are found as ``varnoth batch`` finds them (NAME_top, NAME_bottom, NAME_left, NAME_right,
    or NAME_1, NAME_2) and give the same files. Both folders must be reachable under the same
    paths on every worker (a shared file system). ``client`` is a ``dask.distributed.Client``;
    None starts a local cluster for the call. Sets whose output exists are skipped unless
    ``force``. ``out_dir`` may not be ``in_dir``, where the next run would take results for shots.
    Temporary files that writers on this machine left when killed are removed first. A set whose
    worker process dies (killed, or out of memory) is run again on another worker; after Dask's
    ``distributed.scheduler.allowed-failures`` deaths (3 by default) it is reported failed
    (``KilledWorker``) rather than tried for ever. Dask counts a death against every set the worker
    held, so a set handed out beside one that kills its workers can fail with it; a second call
    finishes it. With ``progress`` a line per finished set shows the count, the rate and the time
    left. Returns ``{"done": [...], "skipped": [...], "failed": [...]}`` (set names, sorted),
    ``"errors"``: the reason of each failed set, by name, and ``"reports"``: the capture report of
    each set composed by the robust method (``method4`` or ``method2`` = "robust") in this call, by
    name, the dict of ``varnoth.holo4(..., report=True)`` (the row of ``varnoth batch --report``).
    """
    from dask.distributed import Client

    in_dir = os.path.abspath(in_dir)
    out_dir = os.path.abspath(out_dir)
    os.makedirs(out_dir, exist_ok=True)
    same_folder = _varnoth._output_folder_problem(in_dir, out_dir)
    if same_folder:
        raise ValueError(same_folder)
    _varnoth._remove_stale_temporary_files(out_dir)
    summary = {"done": [], "skipped": [], "failed": [], "errors": {}, "reports": {}}
    work = []
    for capture_set in varnoth.find_capture_sets(in_dir):
        name = capture_set["name"]
        out_path = os.path.join(out_dir, name + ".png")
        if capture_set["problem"] is not None:
            summary["failed"].append(name)
            summary["errors"][name] = capture_set["problem"]
        elif not force and os.path.exists(out_path):
            summary["skipped"].append(name)
        else:
            work.append((name, capture_set["shots"], out_path))

    own_client = client is None
    if own_client:
        client = Client(processes=True)
    try:
        started = time.monotonic()
        # At most one set per worker thread is handed out at a time: Dask charges a worker's death
        # to every set the worker held, so fewer sets share the fate of one that kills its worker.
        slots = max(1, sum(client.nthreads().values()))
        for count, (name, reason, report) in enumerate(_run_sets(client, work, slots, method4, method2), start=1):
            if progress:
                _report(count, len(work), name, reason, started)
            if reason is None:
                summary["done"].append(name)
                if report is not None:
                    summary["reports"][name] = report
            else:
                summary["failed"].append(name)
                summary["errors"][name] = reason
    finally:
        if own_client:
            client.close()
    for key in ("done", "skipped", "failed"):
        summary[key].sort()
    return summary
