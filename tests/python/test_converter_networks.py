"""Converters in a power flow: what an archive's converter entry with its defaults gives, and a DC network that no
converter holds. Whatever the data, the process survives and the log names what is wrong."""

import json
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import vudezaza as vz

# A child interpreter writes the archive, reads it and solves it, so that a crash fails one case instead of ending
# the run; it prints the step's converged flags and the Error entries of the read and of the solve as JSON.
_CHILD = r"""
import json, sys, zipfile
sys.path.insert(0, sys.argv[1])
import vudezaza
path, entries = sys.argv[2], json.loads(sys.argv[3])
with zipfile.ZipFile(path, "w") as z:
    for name, value in entries.items():
        z.writestr(name, json.dumps(value))
read_log = vudezaza.Logger()
grid = vudezaza.read_file(path, read_log)
out = {"errors": [], "warnings": [], "converged": {}}
for solver in (vudezaza.SolverType.NR, vudezaza.SolverType.PowellDogLeg, vudezaza.SolverType.LM,
               vudezaza.SolverType.HELM, vudezaza.SolverType.DC):
    log = vudezaza.Logger()
    res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(solver_type=solver), 1, logger=log)
    out["converged"][str(solver)] = res.converged_values.tolist()
    for kind, severity in (("errors", vudezaza.LogSeverity.Error), ("warnings", vudezaza.LogSeverity.Warning)):
        out[kind] += [[e.msg, e.device, e.value] for e in list(read_log.entries) + list(log.entries)
                      if e.severity == severity and (solver != vudezaza.SolverType.DC or kind == "warnings")]
print(json.dumps(out))
"""

# The archive as reported: two buses, a load, a unit and a converter entry that gives its buses alone.
FOUR_ENTRIES = {
    "model_data/bus.model": [{"idtag": "bus_8"}, {"idtag": "bus_14"}],
    "model_data/load.model": [{"bus": "bus_14", "Q": 5.0}],
    "model_data/generator.model": [{"bus": "bus_8"}],
    "model_data/vsc.model": [{"bus_from": "bus_8", "bus_to": "bus_14"}],
}

SIDES = "Vsc devices must be connected between AC and DC buses."
NO_REFERENCE = "DC network without a voltage reference"
NO_SLACK = "Not solving power flow because there is no slack bus"
DEAD = "Island without any source left at zero"
NOTHING_SOLVED = ["Nothing solved: no island with a source", "time step 0", "1 island"]
LEFT_OUT = "Converter left out of the limited features power flow: the island is not converged"


def with_entries(**members):
    entries = dict(FOUR_ENTRIES)
    entries.update({f"model_data/{k}.model": v for k, v in members.items()})
    return entries


NAMED_BUSES = [{"idtag": "bus_8", "name": "bus_8"}, {"idtag": "bus_14", "name": "bus_14", "is_dc": True}]


def solve_in_child(tmp_path, entries):
    build = Path(vz.__file__).parent
    done = subprocess.run(
        [sys.executable, "-c", _CHILD, str(build), str(tmp_path / "g.lattora"), json.dumps(entries)],
        capture_output=True, text=True, timeout=300,
    )
    assert done.returncode == 0, f"child ended with {done.returncode}\n{done.stderr[-2000:]}"
    return json.loads(done.stdout.strip().splitlines()[-1])


AC_SOLVERS = ("SolverType.NR", "SolverType.PowellDogLeg", "SolverType.LM", "SolverType.HELM")


@pytest.mark.parametrize(
    "entries, errors, warnings, converged, dc_converged",
    [
        # Both buses AC (the archive's buses default to AC): the converter the model's constructor refuses.
        (FOUR_ENTRIES, [[SIDES, "Vsc", "both buses AC"]], [], 0, 0),
        (with_entries(bus=[{"idtag": "bus_8", "is_dc": True}, {"idtag": "bus_14", "is_dc": True}]),
         [[SIDES, "Vsc", "both buses DC"]], [], 0, 0),
        # AC from, DC to, as an archive may store it, with the default controls (Vm_dc, P_ac): the DC bus is held,
        # but its power too, and nothing else feeds it.
        (with_entries(bus=NAMED_BUSES), [[NO_REFERENCE, "bus_14", "Vsc"]], [], 0, 0),
        # No unit: nothing feeds the load, with a DC bus and with both buses AC (the converter still joins them in
        # one island). The island is dead: named and left at zero. It is the step's only island: nothing was solved,
        # and the step is not converged, with an Error that says so.
        (with_entries(bus=NAMED_BUSES, generator=[]), [[NO_REFERENCE, "bus_14", "Vsc"], NOTHING_SOLVED],
         [[DEAD, "island of 2 buses", "bus_8, bus_14"]], 0, 0),
        (with_entries(generator=[]), [[SIDES, "Vsc", "both buses AC"], NOTHING_SOLVED],
         [[DEAD, "island of 2 buses", "Bus1, Bus2"]], 0, 0),
        # AC from, DC to, the DC bus held by the converter with its power free: the AC solvers solve it; the DC
        # power flow has no converters and says so.
        (with_entries(bus=NAMED_BUSES, vsc=[{"bus_from": "bus_8", "bus_to": "bus_14", "control1": "Vm_dc",
                                            "control2": "Q_ac", "control2_val": 0.0}]), [],
         [[LEFT_OUT, "Vsc", ""]], 1, 0),
    ],
    ids=["four-entries-ac-ac", "dc-dc", "ac-from-dc-to-default-controls", "no-slack-dc-bus", "no-slack",
         "dc-slack-converter"],
)
def test_an_archive_converter_never_ends_the_process_and_its_fault_is_named(tmp_path, entries, errors, warnings,
                                                                            converged, dc_converged):
    out = solve_in_child(tmp_path, entries)
    assert {tuple(out["converged"][s]) for s in AC_SOLVERS} == {(converged,)}, out
    assert out["converged"]["SolverType.DC"] == [dc_converged], out
    if not errors:
        assert out["errors"] == []
    for entry in errors:
        assert entry in out["errors"], out["errors"]
    for entry in warnings:
        assert entry in out["warnings"], out["warnings"]


def converter_network(v1=None, v2=None):
    """AC1 (slack, unit) --- L12 --- AC2 ==[V1]== DC1 --- D12 --- DC2 ==[V2]== AC3 (50 MW)
         \\________________________________ L31 ____________________________________/"""
    g = vz.MultiCircuit(nt=1)
    ac1 = vz.Bus(1, "AC1", Vnom=110.0, is_slack=True)
    ac2 = vz.Bus(1, "AC2", Vnom=110.0)
    ac3 = vz.Bus(1, "AC3", Vnom=110.0)
    dc1 = vz.Bus(1, "DC1", Vnom=150.0, is_dc=True)
    dc2 = vz.Bus(1, "DC2", Vnom=150.0, is_dc=True)
    for b in (ac1, ac2, ac3, dc1, dc2):
        g.add_bus(b)
    unit = vz.Generator(1, "G")
    unit.bus = ac1
    g.add_generator(unit)
    g.add_line(vz.Line(1, "L12", bus_from=ac1, bus_to=ac2, r=0.01, x=0.1, rate=100.0))
    g.add_line(vz.Line(1, "L31", bus_from=ac3, bus_to=ac1, r=0.01, x=0.1, rate=100.0))
    g.add_dc_line(vz.DcLine(1, "D12", bus_from=dc1, bus_to=dc2, r=0.01, rate=100.0))
    g.add_vsc(vz.Vsc(1, bus_from=dc1, bus_to=ac2, name="V1", rate=100.0, **(v1 or {})))
    g.add_vsc(vz.Vsc(1, bus_from=dc2, bus_to=ac3, name="V2", rate=100.0, **(v2 or {})))
    load = vz.Load(1, "D", P=50.0)
    load.bus = ac3
    g.add_load(load)
    return g


CT = vz.ConverterControlType


@pytest.mark.parametrize("solver", [vz.SolverType.NR, vz.SolverType.PowellDogLeg])
def test_a_dc_network_no_converter_holds_is_named(solver):
    # Both converters with their default controls (Vm_dc, P_ac at 0): each fixes its power, none takes up the DC
    # network's, so no power flow solves it.
    log = vz.Logger()
    options = vz.PowerFlowOptions(solver_type=solver)
    res = vz.multi_island_pf(converter_network(), options, 1, logger=log)
    assert res.converged_values.tolist() == [0]
    # Not converged, and its error says so: not the mismatch of a model that leaves the converters out.
    assert res.error_values[0] >= options.tolerance
    (e,) = [e for e in log.entries if e.msg == NO_REFERENCE]
    assert (e.severity, e.device, e.value) == (vz.LogSeverity.Error, "DC1, DC2", "V1, V2")
    assert e.expected_value == "a converter holding Vm_dc with its active power free"


def test_a_converter_controlling_a_bus_not_in_the_grid_stops_the_study_naming_both():
    elsewhere = vz.Bus(1, "ELSEWHERE", Vnom=150.0, is_dc=True)  # made, never added to the grid
    grid = converter_network(v1=dict(control1=CT.Vm_dc, control1_dev=elsewhere, control2=CT.Q_ac))
    for run in (lambda: vz.compile(grid, vz.Logger(), 0),
                lambda: vz.multi_island_pf(grid, vz.PowerFlowOptions(), 1, logger=vz.Logger())):
        with pytest.raises(IndexError, match=r"^invalid unordered_map<K, T> key: converter V1 controls bus "
                                             r"ELSEWHERE, which is not in the grid$"):
            run()


def test_with_a_dc_slack_converter_the_network_solves_and_balances():
    # V1 holds the DC voltage at 1.0 with its power free (Vm_dc, Q_ac at 0), V2 delivers the 50 MW at AC3.
    log = vz.Logger()
    res = vz.multi_island_pf(
        converter_network(v1=dict(control1=CT.Vm_dc, control2=CT.Q_ac, control2_val=0.0),
                          v2=dict(control1=CT.P_ac, control2=CT.Q_ac, control1_val=-50.0, control2_val=0.0)),
        vz.PowerFlowOptions(tolerance=1e-10), 1, logger=log)
    assert res.converged_values.tolist() == [1]
    assert [e.msg for e in log.entries if e.severity == vz.LogSeverity.Error] == []
    V = res.voltage[0]
    assert abs(V[3]) == pytest.approx(1.0, abs=1e-10)  # DC1 at V1's set point
    # V2 injects what AC3 draws (St_vsc is drawn from its AC bus), so the line to AC1 carries nothing.
    assert res.St_vsc[0][1].real == pytest.approx(-50.0, abs=1e-7)
    assert abs(res.Sf[0][1]) == pytest.approx(0.0, abs=1e-6)
    # The DC line by hand: I = (V_DC1 - V_DC2) / r, P at its from end = V_DC1 I (p.u. on 100 MVA).
    v1, v2 = abs(V[3]), abs(V[4])
    assert res.Sf[0][2].real == pytest.approx(100.0 * v1 * (v1 - v2) / 0.01, rel=1e-8)
    # Power balance: the slack's unit supplies the load and every loss, converters' included.
    supplied = res.S[0][0].real  # the slack's net injection (its branches' flows out of it)
    losses = res.losses[0].real.sum() + res.losses_vsc[0].sum()
    assert supplied == pytest.approx(50.0 + losses, abs=1e-6)
