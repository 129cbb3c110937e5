"""The benchmark tables for docs/benchmarks.md, from Google Benchmark's JSON
(medians of repeated, interleaved runs) and bench/sosfilt.py's output.

Each cell: ns per sample; the plain reference loop's time over the
routine's (above 1 is faster); the routine's time over the floor's."""
import json
import sys

bench = json.load(open(sys.argv[1]))
scipy = json.load(open(sys.argv[2]))

ns = {}  # (routine, sections, n) -> ns per sample
for b in bench["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    # Benchmarks that time themselves end in "manual_time".
    parts = [p for p in b["run_name"].split("/") if p != "manual_time"]
    if parts[0] == "BM_floor":
        floor = b["real_time"] / int(parts[1])
        continue
    if parts[0] == "BM_change_clock_reads":
        clock_reads = b["real_time"]
        continue
    name, sections, n = parts
    ns[(name.removeprefix("BM_"), int(sections), int(n))] = b["real_time"] / int(n)

sections = [1, 2, 5, 10]
lengths = [1, 4, 16, 64, 512]
rows = [("fast", "`tovel_perform` (this machine's kernel)"),
        ("fast_sse2", "`tovel_perform`, SSE2 kernel"),
        ("reference", "plain reference loop"),
        ("plain_df1", "plain DF1 loop, S known at compile time, histories in locals"),
        ("liquid", "liquid-dsp `iirfilt_rrrf` second-order sections (float state)")]


def cell(t, s, n):
    return f"{t:.2f} ({ns[('reference', s, n)] / t:.2f}×, {t / floor:.2f} fl)"


print(f"Floor (one section's recurrence alone): {floor:.2f} ns per sample.")
print()
print("| routine | N | " + " | ".join(f"S = {s}" for s in sections) + " |")
print("|---|---|" + "---|" * len(sections))
for n in lengths:
    for key, label in rows:
        print(f"| {label} | {n} | " + " | ".join(cell(ns[(key, s, n)], s, n) for s in sections) + " |")
    print(f"| scipy `sosfilt`, state carried between calls | {n} | "
          + " | ".join(cell(scipy[f"{s}/{n}"], s, n) for s in sections) + " |")
print("| scipy `sosfilt`, one buffer of 65536 | – | "
      + " | ".join(f"{scipy[f'{s}/long']:.2f} ({scipy[f'{s}/long'] / floor:.2f} fl)" for s in sections) + " |")

print()
print("Against the goals, from the same run.")
print()
print("| goal | " + " | ".join(f"S = {s}" for s in sections) + " |")
print("|---|" + "---|" * len(sections))
for key, label in (("fast", "this machine's kernel"), ("fast_sse2", "SSE2")):
    for n in lengths[1:]:
        cells = [f"{ns[('plain_df1', s, n)] / ns[(key, s, n)]:.2f}×" for s in sections]
        print(f"| {label}, N = {n}: plain DF1 loop's time over the routine's, at least 0.95 | " + " | ".join(cells) + " |")
print(f"| S = 10, N = 16: at most 10 ns (4.08 floors at this CPU's 2.45 ns) | – | – | – | "
      f"{ns[('fast', 10, 16)]:.2f} ns, {ns[('fast', 10, 16)] / floor:.2f} fl |")
print(f"| S = 10, N = 64: within 1.5 floors | – | – | – | {ns[('fast', 10, 64)] / floor:.2f} fl |")
print(f"| S = 10, N = 512: within 1.25 floors | – | – | – | {ns[('fast', 10, 512)] / floor:.2f} fl |")
print(f"| S = 1 on the floor | " + " | ".join(
    [", ".join(f"N = {n}: {ns[('fast', 1, n)] / floor:.2f} fl" for n in (64, 512))] + ["–"] * 3) + " |")

print()
print("Silent tail after a loud signal, 64-sample vectors: ns per sample, and its cost over normal audio.")
print()
print("| routine | " + " | ".join(f"S = {s}" for s in sections) + " |")
print("|---|" + "---|" * len(sections))
for key, label in (("fast", "`tovel_perform`"), ("reference", "plain reference loop")):
    cells = [f"{ns[(key + '_silent_tail', s, 64)]:.2f} ({ns[(key + '_silent_tail', s, 64)] / ns[(key, s, 64)]:.2f}×)"
             for s in sections]
    print(f"| {label} | " + " | ".join(cells) + " |")
print()
print("The guard and the glide, 64-sample vectors: ns per sample, and in brackets the cost over `tovel_perform` with no change.")
print()
print("| routine | " + " | ".join(f"S = {s}" for s in sections) + " |")
print("|---|" + "---|" * len(sections))
print("| `tovel_perform`, no change | " + " | ".join(f"{ns[('fast', s, 64)]:.2f}" for s in sections) + " |")
for key, label in (("guard_watch", "the guard's watch of the input alone"),
                   ("guard_small_changes", "a new design every vector, steps of 1.1× (kept)"),
                   ("guard_carrying", "a new design every vector, steps of 1.25× (carried)"),
                   ("glide_moving", "a glide under way (a design every 64 samples)")):
    cells = []
    for s in sections:
        t = ns[(key, s, 64)]
        extra = t / ns[("fast", s, 64)] if key == "guard_watch" else t / ns[("fast", s, 64)] - 1
        cells.append(f"{t:.2f} ({100 * extra:+.1f} %)" if key != "guard_watch" else f"{t:.2f} ({100 * extra:.1f} %)")
    print(f"| {label} | " + " | ".join(cells) + " |")
print()
print("The glide and a redesign against a static 64-sample vector of `tovel_perform`: ns a vector or a redesign, and in brackets the ratio to the static vector.")
print()
print("| routine | " + " | ".join(f"S = {s}" for s in sections) + " |")
print("|---|" + "---|" * len(sections))
for key, label in (("fast", "`tovel_perform`, no change"),
                   ("glide_moving", "a glide under way"),
                   ("redesign", "one redesign at the right inlet (message side), a move of 2×"),
                   ("redesign_jump", "one redesign at the right inlet (message side), a jump of 25×")):
    cells = [f"{64 * ns[(key, s, 64)]:.0f} ({ns[(key, s, 64)] / ns[('fast', s, 64)]:.2f}×)" for s in sections]
    print(f"| {label} | " + " | ".join(cells) + " |")
print()
print("A change before every vector, the audio side alone: ns a vector, and in brackets the ratio to a static vector of the same length. "
      "Two designs taken in turn, offered again from the slots that hold them, with no clock read in the loop.")
print()
change_sections = [1, 2, 5, 10]
print("| change | N | " + " | ".join(f"S = {s}" for s in change_sections) + " |")
print("|---|---|" + "---|" * len(change_sections))
for key, label in (("in_turn_jumps", "jumps 200 <-> 5000 Hz"),
                   ("in_turn_toggles_33_20000", "toggles 33 <-> 20000 Hz")):
    for n in (16, 64, 512):
        cells = [f"{n * ns[(key, s, n)]:.0f} ({ns[(key, s, n)] / ns[('fast', s, n)]:.2f}×)" for s in change_sections]
        print(f"| {label} | {n} | " + " | ".join(cells) + " |")
print()
print("The same changes and random cutoffs (32 designs, more than the slots hold, each made and published before "
      "its vector), each vector timed by the clock: ns a vector, and in brackets the ratio to a static vector, "
      "then to one timed the same way (its clock reads included).")
print()
print("| change | N | " + " | ".join(f"S = {s}" for s in change_sections) + " |")
print("|---|---|" + "---|" * len(change_sections))
for key, label in (("change_jumps", "jumps 200 <-> 5000 Hz"),
                   ("change_toggles_33_20000", "toggles 33 <-> 20000 Hz"),
                   ("change_random", "random cutoffs, 33 .. 20000 Hz")):
    for n in (16, 64, 512):
        cells = [f"{n * ns[(key, s, n)]:.0f} ({ns[(key, s, n)] / ns[('fast', s, n)]:.2f}×, "
                 f"{ns[(key, s, n)] / ns[('change_none', s, n)]:.2f}×)" for s in change_sections]
        print(f"| {label} | {n} | " + " | ".join(cells) + " |")
print()
print(f"The two clock reads that time each vector of a change, around nothing: {clock_reads:.0f} ns.")
