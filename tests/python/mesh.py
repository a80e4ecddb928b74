"""A square mesh of n x n buses, for tests that want a grid of a chosen size; child processes of the tests import it
too. Bus 0, in a corner, is the slack with the one generator; lines run along the rows and the columns; every other
bus has a load of p_mw + j q_mvar."""


def mesh(vz, n, nt=1, p_mw=0.0, q_mvar=0.0):
    """(grid, loads) of the mesh, built with the module vz for nt steps."""
    grid = vz.MultiCircuit(nt=nt)
    buses = [vz.Bus(nt, "b%d" % i, Vnom=110.0, is_slack=(i == 0)) for i in range(n * n)]
    for b in buses:
        grid.add_bus(b)
    for i in range(n * n):
        if i % n + 1 < n:
            grid.add_line(vz.Line(nt, "h%d" % i, bus_from=buses[i], bus_to=buses[i + 1], r=0.01, x=0.05, b=0.02))
        if i + n < n * n:
            grid.add_line(vz.Line(nt, "v%d" % i, bus_from=buses[i], bus_to=buses[i + n], r=0.01, x=0.05, b=0.02))
    loads = []
    for i in range(1, n * n):
        load = vz.Load(nt, "l%d" % i, P=p_mw, Q=q_mvar)
        load.bus = buses[i]
        grid.add_load(load)
        loads.append(load)
    gen = vz.Generator(nt, "g", vset=1.0)
    gen.bus = buses[0]
    grid.add_generator(gen)
    return grid, loads
