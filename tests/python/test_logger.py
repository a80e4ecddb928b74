import gc
import re

import pytest

from vudezaza import LogEntry, Logger, LogSeverity

HEADER = "--------------- Logger -----------------------\n"
STAMP = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$")
FIELDS = ["time", "msg", "severity", "device", "device_class", "device_property", "value", "expected_value"]


def _full_entry():
    # Constructor order: time, msg, severity, device, value, expected_value, device_class, device_property.
    return LogEntry("t", "m", LogSeverity.Warning, "d", "1", "2", "cls", "prop")


class TestLogEntry:
    def test_defaults(self):
        e = LogEntry()
        assert STAMP.match(e.time), e.time
        assert e.severity == LogSeverity.Information
        assert [getattr(e, f) for f in FIELDS if f not in ("time", "severity")] == [""] * 6

    def test_constructor_order_and_given_time(self):
        e = _full_entry()
        assert (e.time, e.msg, e.severity, e.device) == ("t", "m", LogSeverity.Warning, "d")
        assert (e.value, e.expected_value, e.device_class, e.device_property) == ("1", "2", "cls", "prop")
        assert LogEntry(time="yesterday").time == "yesterday"

    @pytest.mark.parametrize(
        "entry, method, expected",
        [
            (_full_entry, "to_string", "t Warning: m d 1 2"),
            (lambda: LogEntry("t"), "to_string", "t Information:    "),
            (lambda: LogEntry("t", severity=LogSeverity.Divergence), "to_string", "t Divergence:    "),
            (lambda: LogEntry("t", severity=LogSeverity.Error, msg="x"), "to_string", "t Error: x   "),
            (_full_entry, "to_list", ["t", "Warning", "m", "cls", "prop", "d", "1", "2"]),
            (_full_entry, "to_list_reduced", ["t", "cls", "prop", "d", "1", "2"]),
        ],
        ids=["full", "empty-info", "empty-divergence", "error-msg-only", "list", "list-reduced"],
    )
    def test_texts(self, entry, method, expected):
        assert getattr(entry(), method)() == expected

    @pytest.mark.parametrize(
        "call",
        [
            lambda: LogEntry(severity=None),
            lambda: LogEntry(severity=1),
            lambda: LogEntry("t", "m", "Warning"),
            lambda: LogEntry(msg=None),
            lambda: setattr(LogEntry(), "severity", None),
            lambda: setattr(LogEntry(), "severity", 0),
            lambda: setattr(LogEntry(), "msg", 3),
        ],
        ids=["severity-none", "severity-int", "severity-text", "msg-none", "set-none", "set-int", "set-msg-int"],
    )
    def test_bad_values_are_type_errors(self, call):
        with pytest.raises(TypeError):
            call()

    def test_fields_are_writable_and_setting_time_stamps_nothing(self):
        e = LogEntry()
        for f in FIELDS:
            if f != "severity":
                setattr(e, f, f.upper())
        e.severity = LogSeverity.Error
        e.time = ""
        expected = ["", "Error", "MSG", "DEVICE_CLASS", "DEVICE_PROPERTY", "DEVICE", "VALUE", "EXPECTED_VALUE"]
        assert e.to_list() == expected

    def test_severity_object_keeps_its_entry_alive(self):
        log = Logger()
        log.add_warning("w")
        severity = log.entries[0].severity
        del log
        gc.collect()
        assert severity == LogSeverity.Warning


class TestLogger:
    def test_has_logs_and_append(self):
        log = Logger()
        assert not log.has_logs()
        assert log.entries == [] and log.debug_entries == []
        log.append("hello")
        assert log.has_logs()
        (e,) = log.entries
        assert (e.msg, e.severity, e.device, e.value) == ("hello", LogSeverity.Information, "", "")
        assert STAMP.match(e.time)

    @pytest.mark.parametrize(
        "method, severity",
        [("add_info", LogSeverity.Information), ("add_warning", LogSeverity.Warning), ("add_error", LogSeverity.Error)],
    )
    def test_adders_store_their_texts_but_not_the_comment(self, method, severity):
        log = Logger()
        getattr(log, method)("m", "d", "v", "x", "cls", "SECRET COMMENT", "prop")
        getattr(log, method)(msg="k", device_property="p2", comment="SECRET COMMENT")
        first, second = log.entries
        assert first.severity == severity and second.severity == severity
        assert first.to_list()[2:] == ["m", "cls", "prop", "d", "v", "x"]
        assert second.to_list()[2:] == ["k", "", "p2", "", "", ""]
        assert "SECRET" not in repr(log.to_dict()) + repr([e.to_list() for e in log.entries])

    @pytest.mark.parametrize(
        "kwargs, expected",
        [
            ({}, None),
            ({"value": 1.0, "expected_value": 1.0000005}, None),
            ({"value": 1.0, "expected_value": 2.0}, ("1.000000", "2.000000")),
            ({"value": -0.5, "expected_value": 0.25, "tol": 0.75}, None),  # not strictly above tol
            ({"value": -0.5, "expected_value": 0.25, "tol": 0.7}, ("-0.500000", "0.250000")),
            ({"value": float("nan"), "expected_value": 0.0}, None),
            ({"value": 3.0, "expected_value": 0.0, "tol": float("nan")}, None),
            ({"value": 1e-3, "expected_value": 0.0, "tol": 0.0}, ("0.001000", "0.000000")),
        ],
        ids=["defaults", "within-tol", "one-apart", "equal-to-tol", "above-tol", "nan-value", "nan-tol", "zero-tol"],
    )
    def test_add_divergence(self, kwargs, expected):
        log = Logger()
        log.add_divergence("div", "bus 7", **kwargs)
        if expected is None:
            assert not log.has_logs()
            return
        (e,) = log.entries
        assert (e.severity, e.msg, e.device) == (LogSeverity.Divergence, "div", "bus 7")
        assert (e.value, e.expected_value) == expected
        assert (e.device_class, e.device_property) == ("", "")

    def test_to_dict_order(self):
        log = Logger()
        log.add_warning("w", "d1", device_class="c", device_property="p")
        log.add_error("zeta", "d2")
        log.add_error("alpha", "d3")
        log.add_info("i", "d4")
        log.add_error("zeta", "d5")
        log.add_divergence("div", "d6", 0.0, 1.0)
        d = log.to_dict()
        assert list(d) == ["Divergence", "Error", "Information", "Warning"]
        assert list(d["Error"]) == ["alpha", "zeta"]
        times = [e.time for e in log.entries]
        assert d["Error"]["zeta"] == [(times[1], "", "", "d2"), (times[4], "", "", "d5")]
        assert d["Warning"] == {"w": [(times[0], "c", "p", "d1")]}
        assert Logger().to_dict() == {}

    def test_print(self, capfd):
        log = Logger()
        log.print()
        assert capfd.readouterr().out == HEADER
        log.add_error("first", "d", "1", "2")
        log.add_info("second")
        log.entries[0].msg = "edited"
        log.print()
        lines = capfd.readouterr().out
        t0, t1 = (e.time for e in log.entries)
        # Labelled columns: the titles, then each entry under them; empty columns (class, property) left out.
        assert lines == (HEADER
                         + "Time                 Severity     Message  Device  Value  Expected value\n"
                         + t0 + "  Error        edited   d       1      2\n"
                         + t1 + "  Information  second\n")


class TestEntryViews:
    def test_items_are_views_and_the_list_a_copy(self):
        log = Logger()
        log.append("a")
        items = log.entries
        items[0].msg = "changed"
        items[0].severity = LogSeverity.Error
        items.append(LogEntry(msg="not in the log"))
        assert [e.msg for e in log.entries] == ["changed"]
        assert list(log.to_dict()) == ["Error"]

    def test_item_taken_early_survives_growth(self):
        log = Logger()
        log.append("first")
        early = log.entries[0]
        for i in range(20000):
            log.add_warning("more", str(i))
        assert early.msg == "first"
        early.msg = "edited after growth"
        early.device = "dev"
        assert log.entries[0].msg == "edited after growth"
        assert log.to_dict()["Information"] == {"edited after growth": [(early.time, "", "", "dev")]}
        assert log.entries[-1].device == "19999"

    def test_item_keeps_its_logger_alive(self):
        log = Logger()
        log.add_error("kept", "d")
        item = log.entries[0]
        del log
        gc.collect()
        for i in range(1000):
            Logger().append(str(i))  # reuse freed memory, if any had been freed
        assert item.to_string().endswith(" Error: kept d  ")
        item.msg = "still writable"
        assert item.msg == "still writable"

    def test_debug_entries_is_a_copy(self):
        log = Logger()
        log.debug_entries.append("x")
        assert log.debug_entries == []
