"""Time profiles from Python: one year of hourly values (8,760 steps) set and read one by one and as whole arrays,
for the dense and the sparse form, with the time per call.

    /usr/bin/python3 bench/profile_python.py [repeats]
"""

import os
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(Path(os.environ.get("VZ_BUILD_DIR", ROOT / "build")) / "python"))

import numpy as np  # noqa: E402

import vudezaza  # noqa: E402

N = 8760


def best_of(fn, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def row(label, seconds, calls):
    print(f"{label:<44} {calls:>6} calls  {seconds * 1e3:9.3f} ms  {seconds / calls * 1e9:10.1f} ns/call")


def bench_kind(name, cls, default, values, repeats):
    as_list = values.tolist()
    for is_sparse in (False, True):
        form = "sparse" if is_sparse else "dense"
        p = cls(N, default, is_sparse)
        set_, get = p.set, p.get
        # A sparse profile stores an entry per differing step, so the set loop builds its whole map.
        row(f"{name} {form}: set one by one", best_of(lambda: [set_(t, as_list[t]) for t in range(N)], repeats), N)
        row(f"{name} {form}: get one by one", best_of(lambda: [get(t) for t in range(N)], repeats), N)
        row(f"{name} {form}: to_list", best_of(p.to_list, repeats), 1)
    p = cls(N, default, False)
    p.sparsity_threshold = 1.0  # stays dense, so every load copies the whole series
    row(f"{name}: init_dense from a list", best_of(lambda: p.init_dense(as_list), repeats), 1)
    row(f"{name}: init_dense from a numpy array", best_of(lambda: p.init_dense(values), repeats), 1)
    row(f"{name}: dense_array", best_of(lambda: p.dense_array, repeats), 1)
    mostly_default = np.full(N, default, dtype=values.dtype)
    mostly_default[::100] = values[::100]
    p.sparsity_threshold = 0.85
    row(f"{name}: init_dense numpy, turns sparse", best_of(lambda: p.init_dense(mostly_default), repeats), 1)


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    rng = np.random.default_rng(1)
    print(f"vudezaza {vudezaza.get_version()}, {N} steps, best of {repeats}")
    bench_kind("Profiledouble", vudezaza.Profiledouble, 0.0, rng.random(N), repeats)
    bench_kind("Profilebool", vudezaza.Profilebool, False, rng.random(N) < 0.5, repeats)
    bench_kind("Profileint", vudezaza.Profileint, 0, rng.integers(-100, 100, N), repeats)


if __name__ == "__main__":
    main()
