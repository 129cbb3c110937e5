"""The two modules side by side for docs/benchmarks.md, from the output of
`tovel_bench_sweep cells` run on Linux and, built for Windows, under wine on
the same machine. Each module's times are also given in floors: its time
over the floor (one section's recurrence alone) measured in its own run.

    modules_table.py LINUX.txt WINDOWS.txt [LINUX_SHORT.txt WINDOWS_SHORT.txt]"""
import sys


def read(path):
    ns, floor, module = {}, None, None
    for line in open(path, encoding="utf-8", errors="replace"):
        f = line.split()
        if not f:
            continue
        if f[0] == "cell":
            ns[(f[1], int(f[2]), int(f[3]))] = float(f[4])
        elif f[0] == "floor":
            floor = float(f[1])
        elif f[0] == "module":
            module = " ".join(f[1:])
    return ns, floor, module


lx, lx_floor, lx_module = read(sys.argv[1])
win, win_floor, win_module = read(sys.argv[2])
sections = sorted({s for _, s, _ in lx})
lengths = sorted({n for _, _, n in lx})

print(f"Floors: Linux x64 {lx_floor:.2f} ns, Win32 under wine {win_floor:.2f} ns per sample. "
      f"Kernels chosen: Linux {lx_module}, Windows {win_module}.")
print()
print("ns per sample (floors); each Win32 / Linux is the ratio of the two times in floors.")
print()
print("| S | N | Linux module | Win32 module | Win32 / Linux, modules | Linux AVX2 | Win32 AVX2 "
      "| Win32 / Linux, AVX2 | Linux plain | Win32 plain |")
print("|---|---|---|---|---|---|---|---|---|---|")
for s in sections:
    for n in lengths:
        a, w = lx[("module", s, n)], win[("module", s, n)]
        a2, w2 = lx[("AVX2", s, n)], win[("AVX2", s, n)]
        rl, rw = lx[("reference", s, n)], win[("reference", s, n)]
        print(f"| {s} | {n} | {a:.2f} ({a / lx_floor:.2f}) | {w:.2f} ({w / win_floor:.2f}) | "
              f"{(w / win_floor) / (a / lx_floor):.2f} | {a2:.2f} ({a2 / lx_floor:.2f}) | "
              f"{w2:.2f} ({w2 / win_floor:.2f}) | {(w2 / win_floor) / (a2 / lx_floor):.2f} | {rl:.2f} | {rw:.2f} |")

print()
print("Each kernel forced, ns per sample (floors), and the plain loop's time over the routine's (above 1 is faster).")
print()
kernels = [("Linux", k, lx, lx_floor) for k in ("AVX-512", "AVX2", "SSE2") if (k, 1, 1) in lx]
kernels += [("Win32", k, win, win_floor) for k in ("AVX-512", "AVX2", "SSE2") if (k, 1, 1) in win]
print("| module, kernel | N | " + " | ".join(f"S = {s}" for s in sections) + " |")
print("|---|---|" + "---|" * len(sections))
for where, k, t, fl in kernels:
    for n in lengths:
        cells = [f"{t[(k, s, n)]:.2f} ({t[(k, s, n)] / fl:.2f}, {t[('reference', s, n)] / t[(k, s, n)]:.2f}×)"
                 for s in sections]
        print(f"| {where}, {k} | {n} | " + " | ".join(cells) + " |")

if len(sys.argv) > 4:
    # `tovel_bench_sweep short` of each module: every section count, N = 1 .. 8.
    for where, path in (("Linux", sys.argv[3]), ("Win32", sys.argv[4])):
        t, _, module = read(path)
        print()
        print(f"{where}: the plain loop's time over the module's perform routine ({module}), N = 1 .. 8 "
              "(above 1 is faster).")
        print()
        print("| S | " + " | ".join(f"N = {n}" for n in range(1, 9)) + " |")
        print("|---|" + "---|" * 8)
        for s in range(1, 11):
            print(f"| {s} | " + " | ".join(f"{t[('reference', s, n)] / t[('module', s, n)]:.2f}"
                                           for n in range(1, 9)) + " |")
