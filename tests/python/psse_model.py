"""A small PSS/E power-flow model written for the tests, apart from the engine: the standard pi model of branches,
the two- and three-winding transformer models with the ratio and angle at each winding's own bus, loads, fixed
shunts and generators, all read straight from the fields of a .raw file. It supports what the test files use
(CW 1 and 2, CZ 1, CM 1) and says so when a file asks for more."""

import math
import re

import numpy as np
import scipy.sparse
import scipy.sparse.linalg

# Section order after the bus data, by revision (the part these tests read).
_ORDER_33 = ["load", "fixed shunt", "generator", "branch", "transformer", "area", "two-terminal", "vsc",
             "impedance correction", "multi-terminal", "multi-section", "zone", "inter-area", "owner", "facts",
             "switched shunt"]
_ORDER_34 = ["load", "fixed shunt", "generator", "branch", "switching device", "transformer", "area", "two-terminal",
             "vsc", "impedance correction", "multi-terminal", "multi-section", "zone", "inter-area", "owner", "facts",
             "switched shunt"]


def _fields(line):
    """The fields of one record line: the part before a '/' outside quotes, split at commas and blanks."""
    out, quote = [], None
    for i, c in enumerate(line):
        if quote:
            if c == quote:
                quote = None
        elif c in "'\"":
            quote = c
        elif c == "/":
            line = line[:i]
            break
    return [t.strip("'\"") for t in re.findall(r"'[^']*'|\"[^\"]*\"|[^,\s]+", line)]


def _pad(f, n, tail):
    """The record with the defaults of fields n, n + 1, ... (tail) where a short line leaves them out; fields before
    n that are left out read 0."""
    f = f + ["0"] * (n - len(f))
    return f + tail[len(f) - n:] if len(f) < n + len(tail) else f


def _terminator(line):
    f = _fields(line)
    return len(f) == 1 and f[0] == "0"


class Case:
    def __init__(self, text):
        lines = [ln for ln in text.splitlines() if not ln.lstrip().startswith("@!")]
        head = _fields(lines[0])
        self.sbase = float(head[1])
        self.rev = int(float(head[2]))
        body = iter(lines[3:])
        if self.rev >= 34:
            for ln in body:
                if _terminator(ln):
                    break
        blocks = [[]]
        for ln in body:
            if ln.strip().upper() == "Q":
                break
            if _terminator(ln):
                blocks.append([])
            elif ln.strip():
                blocks[-1].append(_fields(ln))
        order = ["bus"] + (_ORDER_34 if self.rev >= 34 else _ORDER_33)
        self.sections = {name: (blocks[i] if i < len(blocks) else []) for i, name in enumerate(order)}
        self._buses()
        self._injections()
        self._network()

    def _buses(self):
        self.number, self.kv, self.ide, self.vm, self.va = [], [], [], [], []
        for f in self.sections["bus"]:
            self.number.append(int(f[0]))
            self.kv.append(float(f[2]))
            self.ide.append(int(f[3]))
            self.vm.append(float(f[7]))
            self.va.append(math.radians(float(f[8])))
        self.pos = {n: i for i, n in enumerate(self.number)}
        self.nbus = len(self.number)
        self.stars = []  # (VMSTAR, ANSTAR) of each three-winding transformer, whose star buses follow the file's

    def _injections(self):
        n = self.nbus
        self.load = np.zeros(n, complex)  # constant power, MW + j MVAr
        self.load_i = np.zeros(n, complex)  # constant current at 1 p.u.: IP + j IQ (IQ > 0 inductive)
        self.load_y = np.zeros(n, complex)  # constant admittance at 1 p.u.: YP - j YQ (YQ > 0 capacitive)
        for f in self.sections["load"]:
            if int(f[2]) <= 0:
                continue
            b = self.pos[int(f[0])]
            v = [float(x) for x in f[5:11]] + [0.0] * 6
            p, q = v[0], v[1]
            if self.rev >= 34 and len(f) > 16 and int(f[16]) == 1:
                p, q = p - float(f[14]), q - float(f[15])  # distributed generation in service
            self.load[b] += p + 1j * q
            self.load_i[b] += v[2] + 1j * v[3]
            self.load_y[b] += v[4] - 1j * v[5]
        self.shunt = np.zeros(n, complex)  # GL + j BL, MW and MVAr drawn and given at 1 p.u.
        for f in self.sections["fixed shunt"]:
            if int(f[2]) > 0:
                self.shunt[self.pos[int(f[0])]] += float(f[3]) + 1j * float(f[4])
        self.gen = np.zeros(n, complex)
        self.units = []  # (bus position, QT, QB, VS, IREG) of the units in service
        for f in self.sections["generator"]:
            if self.rev >= 35:
                f = f[:8] + f[9:]  # NREG after IREG
            # QT, QB, VS, IREG, MBASE, ZR, ZX, RT, XT, GTAP, STAT
            f = _pad(f, 4, ["9999", "-9999", "1.0", "0", "100", "0", "1", "0", "0", "1", "1"])
            if int(f[14]) <= 0:
                continue
            b = self.pos[int(f[0])]
            self.gen[b] += float(f[2]) + 1j * float(f[3])
            self.units.append((b, float(f[4]), float(f[5]), float(f[6]), int(f[7])))
        for f in self.sections["switched shunt"]:
            st = int(f[3]) if self.rev >= 32 else 1
            binit = float(f[9]) if self.rev >= 32 else float(f[7])
            if st > 0:
                self.shunt[self.pos[int(f[0])]] += 1j * binit

    def _add(self, i, j, yff, yft, ytf, ytt):
        self.entries += [(i, i, yff), (i, j, yft), (j, i, ytf), (j, j, ytt)]

    def _network(self):
        self.entries = []
        s = self.sbase
        for f in self.sections["branch"]:
            i, j = self.pos[int(f[0])], self.pos[abs(int(f[1]))]
            r, x, b = float(f[3]), float(f[4]), float(f[5])
            k = 19 if self.rev >= 34 else 9
            f = _pad(f, k, ["0"] * 4 + ["1"])
            gi, bi, gj, bj = (float(v) for v in f[k:k + 4])
            if int(f[k + 4]) == 0:
                continue
            ys = 1 / complex(r, x)
            self._add(i, j, ys + 0.5j * b + complex(gi, bi), -ys, -ys, ys + 0.5j * b + complex(gj, bj))
        rows = self.sections["transformer"]
        k = 0
        while k < len(rows):
            f = rows[k]
            three = int(f[2]) != 0
            cw, cz, cm = int(f[4]), int(f[5]), int(f[6])
            assert cz == 1 and cm == 1 and float(f[7]) == 0 and float(f[8]) == 0, "model: CZ 1, CM 1, no MAG only"
            stat = int(f[11])
            windings = rows[k + 2:k + (5 if three else 4)]
            if not three:
                windings[1] = windings[1] + ["0"]  # the second winding has no angle
            ends = [self.pos[int(f[0])], self.pos[int(f[1])]] + ([self.pos[int(f[2])]] if three else [])

            def ratio(w, b):
                windv, nomv = float(w[0]), float(w[1]) if len(w) > 1 else 0.0
                t = windv / self.kv[b] if cw == 2 else windv
                return t * np.exp(1j * math.radians(float(w[2]) if len(w) > 2 else 0.0))

            t = [ratio(w, b) for w, b in zip(windings, ends)]
            z = rows[k + 1]
            if not three:
                if stat != 0:
                    ys = 1 / complex(float(z[0]), float(z[1]))
                    a, c = t  # ideal a:1 at bus I, 1:c at bus J (c real)
                    self._add(ends[0], ends[1], ys / abs(a) ** 2, -ys / (np.conj(a) * c), -ys / (a * c),
                              ys / abs(c) ** 2)
                k += 4
                continue
            z12, z23, z31 = (complex(float(z[m]), float(z[m + 1])) for m in (0, 3, 6))
            star = [(z12 + z31 - z23) / 2, (z12 + z23 - z31) / 2, (z23 + z31 - z12) / 2]
            sb = self.nbus + len(self.stars)
            self.stars.append((float(z[9]) if len(z) > 9 else 1.0, math.radians(float(z[10])) if len(z) > 10 else 0))
            off = {0: [], 1: [], 2: [1], 3: [2], 4: [0]}.get(stat, [])
            for w in range(3):
                if stat == 0 or w in off:
                    continue
                ys = 1 / star[w]
                a = t[w]  # bus --[a:1]-- z -- star
                self._add(ends[w], sb, ys / abs(a) ** 2, -ys / np.conj(a), -ys / a, ys)
            k += 5
        n = self.nbus + len(self.stars)
        self.Y = np.zeros((n, n), complex)
        for i, j, y in self.entries:
            self.Y[i, j] += y
        for b in range(self.nbus):
            self.Y[b, b] += self.shunt[b] / s

    def stored_voltages(self):
        vm = self.vm + [v for v, _ in self.stars]
        va = self.va + [a for _, a in self.stars]
        return np.array(vm) * np.exp(1j * np.array(va))

    def mismatch(self, V, gen_q=True):
        """Injection computed from the network minus the specified injection, in MW + j MVAr, per bus (star buses
        last). With gen_q the units' QG counts as specified; otherwise the Q of buses with units is left free (0)."""
        n = self.nbus
        vm = np.abs(V[:n])
        load = self.load + self.load_i * vm + self.load_y * vm ** 2
        spec = np.concatenate([self.gen - load, np.zeros(len(self.stars))])
        calc = V * np.conj(self.Y @ V) * self.sbase
        d = calc - spec
        if not gen_q:
            for b, *_ in self.units:
                d[b] = d[b].real
        return d

    def slack(self):
        return [b for b in range(self.nbus) if self.ide[b] == 3]


def power_derivatives(Y, W):
    """dS/dVa and dS/dVm of S = W conj(Y W) (dense): j diag(W) conj(diag(I) - Y diag(W)) and
    diag(W) conj(Y diag(E)) + conj(diag(I)) diag(E), with I = Y W and E = W / |W|."""
    I = Y @ W
    E = W / np.abs(W)
    dVa = 1j * W[:, None] * np.conj(np.diag(I) - Y * W[None, :])
    dVm = W[:, None] * np.conj(Y * E[None, :]) + np.diag(np.conj(I) * E)
    return dVa, dVm


def solve(case, q_limits=True, tol=1e-9, max_iter=30, both_ways=False):
    """Newton's method on the model: the slack holds its VS (or VM) and angle, every plant in service at a generator
    bus (IDE 2) holds VS at its own bus or at IREG within the sum of its units' QB ... QT; a plant out of range
    holds its limit instead and lets the voltage go. Units at other buses give their PG + j QG. Returns the
    voltages (star buses last), the final largest mismatch in MVA and the plants held at a limit.

    By default every plant beyond a limit after a solve is held there for good. With both_ways a plant held at a limit
    goes back to its set point when the bus it holds has crossed VS the other way (above VS at QT, below at QB), and
    only one side's plants are held per solve, QT first: plants that hold one bus from afar act on each other, and
    holding all of them at once can park one on the wrong side for good."""
    n = case.nbus + len(case.stars)
    slack = case.slack()
    plants = {}  # generator bus -> [regulated bus, VS, sum QB, sum QT]
    fixed_gen = np.zeros(n, complex)
    for b, qt, qb, vs, ireg in case.units:
        if case.ide[b] in (2, 3):
            target = case.pos[ireg] if case.ide[b] == 2 and ireg not in (0, case.number[b]) else b
            plant = plants.setdefault(b, [target, vs, 0.0, 0.0])
            plant[2] += qb
            plant[3] += qt
        else:
            fixed_gen[b] += case.gen[b]
    for b in range(case.nbus):
        if case.ide[b] in (2, 3):
            fixed_gen[b] += case.gen[b].real  # their P is given; Q is the solution's
    at_limit = {}  # plant bus -> Q held (MVAr)
    V = np.ones(n, complex)
    for b in slack:
        V[b] = (plants[b][1] if b in plants else case.vm[b]) * np.exp(1j * case.va[b])
    for _ in range(4 * len(plants) + 2 if both_ways else len(plants) + 1):
        fixed = {p[0]: p[1] for b, p in plants.items() if b not in at_limit}
        for b in slack:
            fixed[b] = abs(V[b])
        free_q = set(slack) | {b for b in plants if b not in at_limit}
        for b, v in fixed.items():
            V[b] = v * np.exp(1j * np.angle(V[b]))
        pv = [b for b in range(n) if b not in slack]
        pq = [b for b in pv if b not in fixed]
        qeq = [b for b in range(n) if b not in free_q]
        assert len(pq) == len(qeq), "the model's equations are not square"
        spec_q = np.zeros(n)
        for b, q in at_limit.items():
            spec_q[b] = q

        def residual(x):
            va, vm = np.angle(V).copy(), np.abs(V).copy()
            va[pv] = x[:len(pv)]
            vm[pq] = x[len(pv):]
            W = vm * np.exp(1j * va)
            m = np.abs(W[:case.nbus])
            load = np.concatenate([case.load + case.load_i * m + case.load_y * m ** 2, np.zeros(len(case.stars))])
            calc = W * np.conj(case.Y @ W) * case.sbase
            d = calc - (fixed_gen + 1j * spec_q - load)
            return np.concatenate([d.real[pv], d.imag[qeq]]) / case.sbase, W, calc + load

        x = np.concatenate([np.angle(V)[pv], np.abs(V)[pq]])
        for _ in range(max_iter):
            f, W, units = residual(x)
            if np.abs(f).max() < tol:
                break
            # The loads' current and admittance parts add (IP + j IQ) + 2 (YP - j YQ) |V| to dS/dVm.
            dVa, dVm = power_derivatives(case.Y, W)
            m = np.abs(W[:case.nbus])
            dload = np.zeros(n, complex)
            dload[:case.nbus] = (case.load_i + 2 * case.load_y * m) / case.sbase
            dVm += np.diag(dload)
            J = np.block([[dVa[np.ix_(pv, pv)].real, dVm[np.ix_(pv, pq)].real],
                          [dVa[np.ix_(qeq, pv)].imag, dVm[np.ix_(qeq, pq)].imag]])
            # A sparse solve: a dense one hands this small system to every BLAS thread of a busy machine.
            x = x - scipy.sparse.linalg.spsolve(scipy.sparse.csc_matrix(J), f)
        f, W, units = residual(x)
        V = W
        if not q_limits:
            break
        if both_ways:
            back = [b for b, q in at_limit.items() if (q == plants[b][3] and abs(V[plants[b][0]]) > plants[b][1])
                    or (q == plants[b][2] and abs(V[plants[b][0]]) < plants[b][1])]
            if back:
                for b in back:
                    del at_limit[b]
                continue
        hit = {}
        for b, (target, vs, qb, qt) in plants.items():
            if b in at_limit or b in slack:
                continue
            q = units[b].imag
            if q > qt:
                hit[b] = qt
            elif q < qb:
                hit[b] = qb
        if both_ways and any(q == plants[b][3] for b, q in hit.items()):
            hit = {b: q for b, q in hit.items() if q == plants[b][3]}
        if not hit:
            break
        at_limit.update(hit)
    return V, np.abs(f).max() * case.sbase, at_limit
