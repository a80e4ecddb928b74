"""AC power flow of the IEEE 14-bus test system shipped in examples/data/ieee14.raw.

Run from anywhere with the built module on the path, for example:  make demo
"""

from pathlib import Path

import numpy as np

import vudezaza

GRID_FILE = Path(__file__).resolve().parent / "data" / "ieee14.raw"
BRANCH_LISTS = ("lines", "dc_lines", "transformers", "windings", "upfcs", "series_reactances", "switches")


def device_names(grid, lists):
    """Names of the devices in the given grid lists, in result-column order; None when this build of the module
    has no Python classes for those devices (the results themselves carry positions only)."""
    try:
        return [device.get_name().strip() for kind in lists for device in getattr(grid, kind)]
    except TypeError:
        return None


def labels(names, count):
    """Position (from 1) and, where known, name of each element."""
    if names is None or len(names) != count:
        return [str(i + 1) for i in range(count)]
    return [f"{i + 1} {name}" for i, name in enumerate(names)]


def main():
    logger = vudezaza.Logger()
    grid = vudezaza.read_file(str(GRID_FILE), logger)
    if logger.has_logs():
        logger.print()
    if grid is None:
        raise SystemExit(f"could not read {GRID_FILE}")

    res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(), n_threads=0)

    V = res.voltage[0]
    Sf, St, losses = res.Sf[0], res.St[0], res.losses[0]
    named_buses = device_names(grid, ("buses",))
    bus_names = labels(named_buses, len(V))
    branch_names = labels(device_names(grid, BRANCH_LISTS), len(Sf))

    print(f"Grid: {GRID_FILE.name}, {len(V)} buses, {len(Sf)} branches")
    if named_buses is None:
        print("Elements by position in the file: buses in order, then lines, then transformers.")
    print()
    print(f"{'bus':<16} {'|V| (p.u.)':>10} {'angle (deg)':>12}")
    for name, v in zip(bus_names, V):
        print(f"{name:<16} {abs(v):10.4f} {np.degrees(np.angle(v)):12.3f}")
    print()
    print(f"{'branch':<16} {'Pf (MW)':>9} {'Qf (MVAr)':>10} {'Pt (MW)':>9} {'Qt (MVAr)':>10} "
          f"{'loss (MW)':>10} {'loss (MVAr)':>11}")
    for name, sf, st, ls in zip(branch_names, Sf, St, losses):
        print(f"{name:<16} {sf.real:9.3f} {sf.imag:10.3f} {st.real:9.3f} {st.imag:10.3f} "
              f"{ls.real:10.3f} {ls.imag:11.3f}")
    total = losses.sum()
    print()
    print(f"Total losses: {total.real:.3f} MW, {total.imag:.3f} MVAr")
    print(f"Converged: {bool(res.converged_values[0])}, error {res.error_values[0]:.3e}")
    print(f"Time taken: {res.elapsed * 1e3:.2f} ms")


if __name__ == "__main__":
    main()
