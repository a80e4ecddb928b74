"""The engine prints nothing of its own: what it finds goes to the logger (or, for a constructor that corrects what
it was given, to a Python warning). Each case below wrote lines on the console before."""

import zipfile

import pytest

import vudezaza as vz
from test_converter_networks import converter_network


def _archive(path, members):
    with zipfile.ZipFile(path, "w") as z:
        for name, text in members.items():
            z.writestr(name, text)
    return str(path)


TIME = {"model_data/time.model": '{"unix": [0]}'}
ARCHIVES = [
    # members, (severity, message, device) expected in the log
    pytest.param({}, (vz.LogSeverity.Information, "Failed to extract file from ZIP", "model_data/time.model"),
                 id="no-time-entry"),
    pytest.param(dict(TIME), (vz.LogSeverity.Information, "Failed to extract file from ZIP", "gui_config.json"),
                 id="no-circuit-entry"),
    pytest.param({**TIME, "model_data/circuit.model": "{"},
                 (vz.LogSeverity.Error, "Invalid JSON", "model_data/circuit.model"), id="broken-json"),
    pytest.param({**TIME, "config.csv": "Key,Value\nVersion,4\n"},
                 (vz.LogSeverity.Error, "Only Lattora models formatted from 5 and up are supported", "config.csv"),
                 id="old-version"),
    pytest.param({**TIME, "config.csv": "Key,Value\nVersion 5\n"},
                 (vz.LogSeverity.Warning, "Malformed line in CSV", "config.csv"), id="malformed-config"),
]


@pytest.mark.parametrize("members, expected", ARCHIVES)
def test_archive_findings_are_entries_not_lines(tmp_path, capfd, members, expected):
    log = vz.Logger()
    vz.read_file(_archive(tmp_path / "a.lattora", members), log)
    assert capfd.readouterr() == ("", "")
    assert expected in [(e.severity, e.msg, e.device) for e in log.entries]


def test_a_missing_archive_is_an_entry_only(tmp_path, capfd):
    log = vz.Logger()
    assert vz.read_file(str(tmp_path / "none.lattora"), log) is None
    assert capfd.readouterr() == ("", "")
    assert [(e.msg, e.device) for e in log.entries] == [("File not found", str(tmp_path / "none.lattora"))]


def test_a_control_the_formulation_cannot_apply_is_a_warning(capfd):
    # V1 names a generator as the device it controls: the control stays on the converter itself.
    g = converter_network(v1=dict(control1=vz.ConverterControlType.Vm_dc, control2=vz.ConverterControlType.Q_ac))
    v1 = g.vscs[0]
    v1.control1_dev.set(0, g.generators[0])
    log = vz.Logger()
    vz.multi_island_pf(g, vz.PowerFlowOptions(), 1, logger=log)
    assert capfd.readouterr() == ("", "")
    found = [e for e in log.entries if e.msg == "the formulation does not allow for VSC remote control yet"]
    assert len(found) == 1 and found[0].device == "V1"
