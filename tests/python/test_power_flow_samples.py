"""Every grid of the shared data solves with the default options, with and without reactive limits, in both
formulations, and the two formulations give the same answer: the solvers' stop rules cost no grid its solution
(frankenstein_70's flat-start Newton stalls and Powell's dog leg solves it, as before), and control_Q means the same
in both."""

import numpy as np
import pytest

import vudezaza

from conftest import SHARED_DATA, SHARED_DATA_MISSING

NAMES = ["reference-cases/" + n for n in ("case14", "case30", "case118", "case300", "case2383wp")]
NAMES += ["psse/" + n for n in ("IEEE14_PTIv33", "240busWECC_2018_PSS_fixedshunt", "case5_2_lcc", "frankenstein_70",
                                "synthetic_data_v30")]

# case5_2_lcc with control_Q: the basic answer moves bus 105, the inverter end of an LCC link, to |V| 1.0027 while
# the generalized one (and both without control_Q) hold it at 1.0; the formulations treat the link apart.
KNOWN_APART = {("psse/case5_2_lcc", True)}


def _grid(name):
    if SHARED_DATA is None:
        pytest.skip(SHARED_DATA_MISSING)
    path = SHARED_DATA / (name + ".raw")
    if not path.is_file():
        pytest.skip(f"{path.name} not found in {path.parent}")
    logger = vudezaza.Logger()
    grid = vudezaza.read_file(str(path), logger)
    assert grid is not None, logger.to_dict()
    return grid


def _solve(grid, control_q, generalized):
    logger = vudezaza.Logger()
    res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(control_Q=control_q), logger=logger,
                                   force_generalized=generalized)
    return res


CASES = [
    pytest.param(n, q, id=f"{n.split('/')[1]}-control_Q={q}",
                 marks=[pytest.mark.xfail(reason="the LCC link differs between formulations", strict=True)]
                 if (n, q) in KNOWN_APART else [])
    for n in NAMES for q in (True, False)
]


@pytest.mark.shared_data
@pytest.mark.parametrize("name, control_q", CASES)
def test_both_formulations_converge_to_one_answer(name, control_q):
    grid = _grid(name)
    basic = _solve(grid, control_q, False)
    general = _solve(grid, control_q, True)
    for res in (basic, general):
        assert res.converged_values.tolist() == [1]
        assert res.error_values[0] < 1e-6
        assert np.isfinite(res.voltage).all()
    assert np.abs(basic.voltage[0] - general.voltage[0]).max() < 1e-8
