"""Numbers that the studies write into their log entries have six significant digits at most, however large the
value: a solver whose attempt diverges must not fill the log with hundreds of digits."""

import re
from pathlib import Path

import vudezaza as vz

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "data" / "ieee14.raw"
NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")


def significant_digits(token):
    mantissa = re.split("[eE]", token.lstrip("+-"))[0]
    return len(mantissa.replace(".", "").lstrip("0")) or 1


def test_significant_digits_counted():
    cases = [("228462", 6), ("0.469348", 6), ("1e-06", 1), ("-1.23457e+06", 6), ("0.05", 1), ("100", 3),
             ("1234567", 7), ("0.000000", 1)]
    assert [significant_digits(t) for t in (t for t, _ in cases)] == [n for _, n in cases]


def test_a_failing_study_logs_short_numbers():
    # Six times the loads: no solver converges, HELM's attempt ends far off, and every retry reports its error and
    # the best so far.
    grid = vz.read_file(str(EXAMPLE), vz.Logger())
    for load in grid.loads:
        load.P.fill(6.0 * load.P.get(0))
        load.Q.fill(6.0 * load.Q.get(0))
    texts = []
    for solver in (vz.SolverType.HELM, vz.SolverType.NR, vz.SolverType.LM):
        log = vz.Logger()
        res = vz.multi_island_pf(grid, vz.PowerFlowOptions(solver_type=solver), 1, logger=log)
        assert res.converged_values[0] == 0
        texts += [t for e in log.entries for t in (e.msg, e.value, e.expected_value)]
    numbers = [n for t in texts for n in NUMBER.findall(t)]
    assert len(numbers) > 20
    too_long = [n for n in numbers if significant_digits(n) > 6]
    assert not too_long, too_long
