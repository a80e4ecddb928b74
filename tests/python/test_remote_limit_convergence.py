"""Units that hold a remote bus, at their reactive limits, cost a few Newton iterations and no convergence: the
240-bus WECC model (most of its units hold the high side of their step-up transformers) with its units' reactive
ranges cut and its loads raised, solved at tolerance 1e-8, and the iteration counts of the grids with such units,
which no unit at a limit of them must raise above those of the build before remote plants switched both ways."""

from pathlib import Path

import numpy as np
import pytest

from conftest import SHARED_DATA, ROOT

import psse_model
import vudezaza as vz

WECC = "psse/240busWECC_2018_PSS_fixedshunt.raw"
TOL_MVAR = 1e-4


def shared(relative):
    path = SHARED_DATA / relative if SHARED_DATA else None
    if path is None or not path.is_file():
        pytest.skip(f"{relative} not found in ../shared/data")
    return path


def wecc(loads, ranges):
    """The grid and the independent model of the WECC file, constant-power loads times loads and every unit's QB
    and QT times ranges."""
    path = shared(WECC)
    grid = vz.read_file(str(path), vz.Logger())
    for load in grid.loads:
        load.set_P_val(load.P.get(0) * loads)
        load.set_Q_val(load.Q.get(0) * loads)
    for unit in grid.generators:
        unit.set_qmax_set_val(unit.qmax_set.get(0) * ranges)
        unit.set_qmin_set_val(unit.qmin_set.get(0) * ranges)
    model = psse_model.Case(path.read_text())
    model.load = model.load * loads
    model.units = [(b, qt * ranges, qb * ranges, vs, ireg) for b, qt, qb, vs, ireg in model.units]
    return grid, model


def plants(model):
    """Per generator bus (IDE 2): [the bus its units hold, VS, sum of QB, sum of QT] (MVAr)."""
    out = {}
    for b, qt, qb, vs, ireg in model.units:
        if model.ide[b] == 2:
            held = model.pos[ireg] if ireg not in (0, model.number[b]) else b
            plant = out.setdefault(b, [held, vs, 0.0, 0.0])
            plant[2] += qb
            plant[3] += qt
    return out


def judged(model, V):
    """The answer V against the model: the largest bus mismatch left (MW and MVAr, the units' reactive power free),
    the plants that break the rule (within their range with the held bus at VS, or at QT with it below VS, or at QB
    with it above) and the plants at a limit that hold a remote bus."""
    d = model.mismatch(V, gen_q=False)
    slack = set(model.slack())
    units = {b for b, *_ in model.units}
    mismatch = max(max(abs(d[b].real), 0.0 if b in units else abs(d[b].imag))
                   for b in range(model.nbus) if b not in slack)
    vm = np.abs(V)
    load = model.load + model.load_i * vm + model.load_y * vm ** 2
    q_units = (V * np.conj(model.Y @ V) * model.sbase + load).imag
    broken, remote_at_limit = [], []
    for b, (held, vs, qb, qt) in plants(model).items():
        q = q_units[b]
        if q > qt - TOL_MVAR:
            ok = q < qt + TOL_MVAR and vm[held] < vs
        elif q < qb + TOL_MVAR:
            ok = q > qb - TOL_MVAR and vm[held] > vs
        else:
            ok = abs(vm[held] - vs) < 1e-8
        if not ok:
            broken.append(model.number[b])
        if held != b and (q > qt - TOL_MVAR or q < qb + TOL_MVAR):
            remote_at_limit.append(model.number[b])
    return mismatch, broken, remote_at_limit


def solve(grid, generalized=False, **options):
    logger = vz.Logger()
    res = vz.multi_island_pf(grid, vz.PowerFlowOptions(**options), n_threads=1, logger=logger,
                             force_generalized=generalized)
    return res, logger


# Loads x1.03 and every unit's range x0.418: eight plants end at a limit, on both sides. Switched the upper side
# first at every check, units pushed past their upper limit by the plants just set went there before the lower
# side's plants, already past, could answer them, and came back a check later: Newton-Raphson alone needed 26
# iterations and did not converge within 25 (1.6e-6); the build before switched both sides at once in 10, to a
# state that breaks the rule. The sides now take turns: 16.
STRESSED = dict(loads=1.03, ranges=0.418)


@pytest.mark.shared_data
class TestManyRemotePlantsAtLimits:
    @pytest.mark.parametrize("generalized", [False, True], ids=["basic", "generalized"])
    def test_the_defaults_converge_to_a_state_that_meets_the_rule(self, generalized):
        grid, model = wecc(**STRESSED)
        res, logger = solve(grid, generalized, tolerance=1e-8)
        assert res.converged_values.tolist() == [1], logger.to_dict()
        mismatch, broken, remote_at_limit = judged(model, res.voltage[0])
        assert mismatch < 1e-6  # MW and MVAr: 1e-8 p.u. on 100 MVA
        assert broken == []
        assert len(remote_at_limit) >= 5

    @pytest.mark.parametrize("generalized", [False, True], ids=["basic", "generalized"])
    def test_newton_raphson_alone_converges_well_within_its_25_iterations(self, generalized):
        grid, model = wecc(**STRESSED)
        res, logger = solve(grid, generalized, tolerance=1e-8, retry_with_other_methods=False, max_iter=18)
        assert res.converged_values.tolist() == [1], logger.to_dict()
        assert judged(model, res.voltage[0])[1] == []

    @pytest.mark.parametrize("generalized", [False, True], ids=["basic", "generalized"])
    def test_an_attempt_still_improving_at_its_limit_goes_on(self, generalized):
        # Ten iterations do not reach the end of the switching. The attempts of the list after it start over, the
        # limits with them, and end as far from it (the build before this: not converged, 3.3e-6): the attempt
        # goes on from where it stopped instead, and gives the answer of an attempt with iterations enough.
        grid, _ = wecc(**STRESSED)
        full, _ = solve(grid, generalized, tolerance=1e-8)
        res, logger = solve(grid, generalized, tolerance=1e-8, max_iter=10)
        assert res.converged_values.tolist() == [1], logger.to_dict()
        continued = [e for e in logger.entries if e.msg.startswith("Newton-Raphson still improving")]
        assert len(continued) == 1
        np.testing.assert_allclose(res.voltage[0], full.voltage[0], rtol=0, atol=1e-9)
        # Without retry the solver runs once, as asked.
        once, logger = solve(grid, generalized, tolerance=1e-8, max_iter=10, retry_with_other_methods=False)
        assert once.converged_values.tolist() == [0]
        assert not [e for e in logger.entries if e.msg.startswith("Newton-Raphson still improving")]

    def test_an_attempt_that_stalls_is_not_continued(self):
        # Loads x3: no solution; the attempts stop by their watch, none is continued.
        grid, _ = wecc(loads=3.0, ranges=1.0)
        res, logger = solve(grid, tolerance=1e-8)
        assert res.converged_values.tolist() == [0]
        assert not [e for e in logger.entries if e.msg.startswith("Newton-Raphson still improving")]


# Newton-Raphson's iterations of the build before remote plants switched both ways (8fdc508), with the default
# options: (file, loads, ranges, tolerance, control_Q) -> iterations. With every range doubled and without limits no
# unit that holds a remote bus ends at a limit; with the file's own ranges two do (3631 at QB, 3731 at QB), in
# remote_limits.raw two of three. The answers of those runs did not change; two_area_vsc.raw and vsc_modes.raw,
# whose converters hold buses from afar, are left out: their answers changed with the converters' modes.
BEFORE = {
    (WECC, 1.0, 1.0, 1e-6, True): 6, (WECC, 1.0, 1.0, 1e-8, True): 7,
    (WECC, 1.1, 1.0, 1e-6, True): 6, (WECC, 1.1, 1.0, 1e-8, True): 7,
    (WECC, 1.2, 1.0, 1e-6, True): 5, (WECC, 1.2, 1.0, 1e-8, True): 7,
    (WECC, 1.0, 2.0, 1e-6, True): 5, (WECC, 1.0, 2.0, 1e-8, True): 5,
    (WECC, 1.1, 2.0, 1e-6, True): 5, (WECC, 1.1, 2.0, 1e-8, True): 5,
    (WECC, 1.2, 2.0, 1e-6, True): 5, (WECC, 1.2, 2.0, 1e-8, True): 5,
    (WECC, 1.0, 1.0, 1e-6, False): 5, (WECC, 1.0, 1.0, 1e-8, False): 5,
    (WECC, 1.2, 1.0, 1e-6, False): 5, (WECC, 1.2, 1.0, 1e-8, False): 5,
    ("remote_limits.raw", 1.0, 1.0, 1e-6, True): 7, ("remote_limits.raw", 1.0, 1.0, 1e-8, True): 7,
    ("remote_limits.raw", 1.0, 1.0, 1e-6, False): 3, ("remote_limits.raw", 1.0, 1.0, 1e-8, False): 4,
}


def case_id(case):
    name, loads, ranges, tolerance, control_q = case
    return f"{Path(name).stem.split('_')[0]}-loads{loads}-ranges{ranges}-{tolerance:g}-{'limits' if control_q else 'off'}"


@pytest.mark.parametrize("case, iterations", [pytest.param(c, n, id=case_id(c),
                                                             marks=[pytest.mark.shared_data] if c[0] == WECC else [])
                                                for c, n in BEFORE.items()])
def test_no_more_iterations_than_the_build_before(case, iterations):
    name, loads, ranges, tolerance, control_q = case
    if name == WECC:
        grid, model = wecc(loads, ranges)
    else:
        path = ROOT / "tests" / "data" / "psse" / name
        grid, model = vz.read_file(str(path), vz.Logger()), psse_model.Case(path.read_text())
    # One attempt of at most the iterations the build before took: converged means no more than those.
    res, logger = solve(grid, tolerance=tolerance, control_Q=control_q, retry_with_other_methods=False,
                        max_iter=iterations)
    assert res.converged_values.tolist() == [1], logger.to_dict()
    mismatch, broken, remote_at_limit = judged(model, res.voltage[0]) if control_q else (0.0, [], [])
    assert mismatch < 1e-4 and broken == []
    if ranges > 1.0:
        assert remote_at_limit == []
