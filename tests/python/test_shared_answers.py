"""The shared files and reference cases give the answers the engine gave them before its swing angles, remote
reactive limits, converter modes and reader edges were mended: a fingerprint of each converged answer (magnitudes,
branch flows and units' reactive power, which no turn of an island's angles changes) was written by that build into
tests/data/shared_answers.json. Run this file as a script, with the build to pin on the path, to write it again."""

import json
import sys
from pathlib import Path

import numpy as np
import pytest

from conftest import SHARED_DATA

import vudezaza as vz

S = vz.SolverType
FIXTURE = Path(__file__).resolve().parents[1] / "data" / "shared_answers.json"
FILES = ["reference-cases/case14.raw", "reference-cases/case30.raw", "reference-cases/case118.raw",
         "reference-cases/case300.raw", "reference-cases/case2383wp.raw", "reference-cases/case13659pegase.raw",
         "reference-cases/case_ACTIVSg10k.raw", "psse/IEEE14_PTIv33.raw", "psse/case5_2_lcc.raw",
         "psse/frankenstein_70.raw", "psse/240busWECC_2018_PSS_fixedshunt.raw", "psse/synthetic_data_v30.raw"]
ONCE = dict(retry_with_other_methods=False)
# (name, options, complete features formulation); the large grids run the first four only.
RUNS = [("NR", dict(solver_type=S.NR, control_Q=False, tolerance=1e-10), False),
        ("NR-limits", dict(solver_type=S.NR, control_Q=True, tolerance=1e-10), False),
        ("DC", dict(solver_type=S.DC), False),
        ("stored-start", dict(solver_type=S.NR, control_Q=False, tolerance=1e-10, use_stored_guess=True), False),
        ("NR-limits-distributed", dict(solver_type=S.NR, control_Q=True, distributed_slack=True, tolerance=1e-10),
         False),
        ("dog-leg", dict(solver_type=S.PowellDogLeg, control_Q=False, tolerance=1e-10), False),
        ("LM-limits", dict(solver_type=S.LM, control_Q=True, tolerance=1e-10), False),
        ("HELM", dict(solver_type=S.HELM, control_Q=False, tolerance=1e-9), False),
        ("LACPF", dict(solver_type=S.LACPF), False),
        ("complete-limits", dict(solver_type=S.NR, control_Q=True, tolerance=1e-10), True)]
LARGE = 3000
# Answers this round was meant to change, and why.
CHANGED = {
    ("psse/240busWECC_2018_PSS_fixedshunt.raw", "NR-limits-distributed"):
        "a unit holding a remote bus now switches to the limit on the side its held bus asks for",
}
PROJECTIONS = 3


def fingerprint(res):
    """A few weighted sums of each quantity: a change of 1e-9 p.u. anywhere shows in them."""
    base = 100.0  # MW to a p.u. of 100 MVA, whatever the file's base
    quantities = {"vm": np.abs(res.voltage[0]), "pf": res.Sf[0].real / base, "qf": res.Sf[0].imag / base,
                  "pt": res.St[0].real / base, "qt": res.St[0].imag / base, "gen_q": res.gen_q[0] / base}
    out = {}
    for key, x in quantities.items():
        w = np.random.default_rng(20261217).standard_normal((PROJECTIONS, x.size))
        out[key] = (w @ x).tolist()
    return out


def answers(relative):
    grid = vz.read_file(str(SHARED_DATA / relative), vz.Logger())
    runs = RUNS[:4] if len(grid.buses) > LARGE else RUNS
    for name, options, complete in runs:
        res = vz.multi_island_pf(grid, vz.PowerFlowOptions(**ONCE, **options), n_threads=1,
                                 force_generalized=complete, logger=vz.Logger())
        converged = bool(res.converged_values[0])
        yield name, {"converged": converged, **(fingerprint(res) if converged else {})}


def cases():
    if not FIXTURE.is_file():
        return []
    pinned = json.loads(FIXTURE.read_text())
    return [pytest.param(f, pinned[f], id=Path(f).stem) for f in FILES]


@pytest.mark.shared_data
@pytest.mark.parametrize("relative, pinned", cases())
def test_the_answers_of_the_build_before(relative, pinned):
    differ = []
    for name, got in answers(relative):
        if (relative, name) in CHANGED:
            continue
        want = pinned[name]
        if got["converged"] != want["converged"]:
            differ.append(f"{name}: converged {got['converged']}, before {want['converged']}")
            continue
        for key in want:
            if key != "converged" and not np.allclose(got[key], want[key], rtol=0, atol=1e-9):
                differ.append(f"{name} {key}: {got[key]} against {want[key]}")
    assert not differ, "\n".join(differ)


def test_every_changed_answer_names_a_pinned_run():
    assert {f for f, _ in CHANGED} <= set(FILES) and {r for _, r in CHANGED} <= {r[0] for r in RUNS}


if __name__ == "__main__":
    FIXTURE.write_text(json.dumps({f: dict(answers(f)) for f in FILES}, indent=1) + "\n")
    print("wrote", FIXTURE, file=sys.stderr)
