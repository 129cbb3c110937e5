"""The two modules side by side for docs/benchmarks.md, from the output of
`tovel_bench_sweep cells` run on Linux and, built for Windows, under wine on
the same machine. Each module's times are also given in floors: its time
over the floor (one section's recurrence alone) measured in its own run.

    modules_table.py LINUX.txt WINDOWS.txt"""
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
print("ns per sample (floors); Win32 / x64 is the ratio of the two modules' times in floors.")
print()
print("| S | N | Linux x64 module | Linux AVX2 | Win32 module | Win32 / x64 module | Win32 / x64 AVX2 | Linux plain | Win32 plain |")
print("|---|---|---|---|---|---|---|---|---|")
for s in sections:
    for n in lengths:
        a, a2, w = lx[("module", s, n)], lx[("AVX2", s, n)], win[("module", s, n)]
        rl, rw = lx[("reference", s, n)], win[("reference", s, n)]
        print(f"| {s} | {n} | {a:.2f} ({a / lx_floor:.2f}) | {a2:.2f} ({a2 / lx_floor:.2f}) | "
              f"{w:.2f} ({w / win_floor:.2f}) | {(w / win_floor) / (a / lx_floor):.2f} | "
              f"{(w / win_floor) / (a2 / lx_floor):.2f} | {rl:.2f} | {rw:.2f} |")

print()
print("Each kernel forced, ns per sample (floors), and the plain loop's time over the routine's (above 1 is faster).")
print()
kernels = [("Linux", k, lx, lx_floor) for k in ("AVX-512", "AVX2", "SSE2") if ("reference", 1, 1) in lx and (k, 1, 1) in lx]
kernels += [("Win32", k, win, win_floor) for k in ("AVX2", "SSE2") if (k, 1, 1) in win]
print("| module, kernel | N | " + " | ".join(f"S = {s}" for s in sections) + " |")
print("|---|---|" + "---|" * len(sections))
for where, k, t, fl in kernels:
    for n in lengths:
        cells = [f"{t[(k, s, n)]:.2f} ({t[(k, s, n)] / fl:.2f}, {t[('reference', s, n)] / t[(k, s, n)]:.2f}×)"
                 for s in sections]
        print(f"| {where}, {k} | {n} | " + " | ".join(cells) + " |")
