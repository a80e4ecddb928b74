"""VSC dc lines of a PSS/E file in a small power-flow model of the tests' own, apart from the engine: the network,
loads, shunts and units of psse_model.Case, and each VSC line as its two converters' injections. The TYPE 2
converter sends -DCSET MW into its dc line (the fixtures' send: DCSET < 0); the other converter gives that power less
RDC I^2, I = P / Vdc with Vdc the dc voltage DCSET (kV) of the TYPE 1 converter. On the ac side a converter in MODE 2
gives Q = P tan(acos |ACSET|) of its own ac power P, with P's sign for ACSET > 0 and against it for ACSET < 0, and
holds no voltage; one in MODE 1 holds |V| = ACSET at VSREG (its own bus when 0) with whatever Q that takes."""

import math

import numpy as np

import psse_model


class Converter:
    def __init__(self, f):
        self.bus = int(f[0])
        self.type, self.mode = int(f[1]), int(f[2])
        self.dcset, self.acset = float(f[3]), float(f[4])
        self.vsreg = int(f[13]) if len(f) > 13 else 0


class VscCase(psse_model.Case):
    """psse_model.Case with its VSC lines (revision 34 and 35 layouts, as the fixtures are written)."""

    def __init__(self, text):
        super().__init__(text)
        rows = self.sections["vsc"]
        self.links = []
        for k in range(0, len(rows), 3):
            rdc = float(rows[k][2])
            conv = [Converter(rows[k + 1]), Converter(rows[k + 2])]
            if int(rows[k][1]) == 0:
                continue
            sender = next(c for c in conv if c.type == 2)
            other = next(c for c in conv if c is not sender)
            assert sender.dcset < 0, "model: the TYPE 2 converter sends"
            p = -sender.dcset
            i = p / other.dcset  # kA
            given = {sender.bus: -p, other.bus: p - rdc * i * i}  # ac injections, MW
            self.links.append([(c, given[c.bus]) for c in conv])

    def converter_injections(self):
        """The fixed injections (MW + j MVAr) of the converters, and the buses they hold: {held bus: (|V|, converter
        bus)}."""
        fixed = np.zeros(self.nbus, complex)
        held = {}
        for ends in self.links:
            for c, p in ends:
                b = self.pos[c.bus]
                if c.mode == 2:
                    pf = c.acset
                    fixed[b] += p + 1j * p * math.copysign(math.tan(math.acos(abs(pf))), pf)
                else:
                    fixed[b] += p
                    held[self.pos[c.vsreg] if c.vsreg else b] = (c.acset, b)
        return fixed, held


def solve(case, start=None, tol=1e-11, max_iter=30):
    """Newton's method on the model without reactive limits: the slack at its unit's VS, each unit at a generator bus
    at VS, each MODE 1 converter holding its bus. Returns the voltages and the largest mismatch (MVA)."""
    n = case.nbus
    assert not case.stars, "model: no three-winding transformers"
    fixed, held = case.converter_injections()
    slack = case.slack()
    vset = {}
    free_q = set(slack)
    spec = fixed.copy()
    for b, qt, qb, vs, ireg in case.units:
        assert ireg in (0, case.number[b]), "model: units hold their own bus"
        if case.ide[b] in (2, 3):
            vset[b] = vs
            free_q.add(b)
            spec[b] += case.gen[b].real
        else:
            spec[b] += case.gen[b]
    for h, (v, b) in held.items():
        assert h not in vset, "model: one device holds a bus"
        vset[h] = v
        free_q.add(b)
    V = np.ones(n, complex) if start is None else np.array(start, complex)
    for b, v in vset.items():
        V[b] = v * np.exp(1j * np.angle(V[b]))
    pv = [b for b in range(n) if b not in slack]
    pq = [b for b in pv if b not in vset]
    qeq = [b for b in range(n) if b not in free_q]
    assert len(pq) == len(qeq), "the model's equations are not square"
    va, vm = np.angle(V), np.abs(V)
    x = np.concatenate([va[pv], vm[pq]])

    def voltages(x):
        a, m = va.copy(), vm.copy()
        a[pv] = x[:len(pv)]
        m[pq] = x[len(pv):]
        return m * np.exp(1j * a)

    def residual(W):
        m = np.abs(W)
        load = case.load + case.load_i * m + case.load_y * m ** 2
        d = (W * np.conj(case.Y @ W) * case.sbase - (spec - load)) / case.sbase
        return np.concatenate([d.real[pv], d.imag[qeq]])

    for _ in range(max_iter):
        W = voltages(x)
        f = residual(W)
        if np.abs(f).max() < tol:
            break
        dVa, dVm = psse_model.power_derivatives(case.Y, W)
        dVm += np.diag((case.load_i + 2 * case.load_y * np.abs(W)) / case.sbase)
        J = np.block([[dVa[np.ix_(pv, pv)].real, dVm[np.ix_(pv, pq)].real],
                      [dVa[np.ix_(qeq, pv)].imag, dVm[np.ix_(qeq, pq)].imag]])
        x = x - np.linalg.solve(J, f)
    W = voltages(x)
    return W, np.abs(residual(W)).max() * case.sbase
