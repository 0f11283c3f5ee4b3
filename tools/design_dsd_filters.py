#!/usr/bin/python3
"""Designs the filters of the DSD-to-PCM converter and writes src/sacd/dsd_filter_tables.cpp.

Needs numpy (Debian: python3-numpy). Run from anywhere: tools/design_dsd_filters.py

Each filter is linear-phase and designed by weighted least squares: the response is pulled to 1 in
the audio band and to 0 in the bands that the decimation after it folds into the audio band, while
a few taps are pulled towards the values that the converter's edge behaviour was tuned on. The
weights of that pull are the largest that still leave the folded bands far below the converter's
noise floor. The script prints what each design achieves.
"""

import shutil
import subprocess
from pathlib import Path

import numpy as np

DSD64 = 2_822_400.0
AUDIO_BAND = 20_000.0

# Reference taps: (index from the start, value). Symmetry gives the mirrored ones.
FIRST_SHORT_REFERENCE = {0: -142, 1: -651, 2: -1997, 3: -4882, 4: -10198, 5: -18819, 39: 30_182_209}
FIRST_LONG_REFERENCE = {0: -42, 1: -102, 2: -220, 3: -420, 4: -739, 5: -1220, 79: 15_173_448}
HALF_LONG_REFERENCE = {0: -5412, 2: 10344, 4: -19926, 6: 35056,
                       70: 133_715_464, 72: -226_044_891, 74: 682_959_923}
FIRST_SHORT_SUM = 268_436_000
FIRST_LONG_SUM = 268_436_008
HALF_CENTRE = 1 << 30

# Given in full.
HALF_SHORT = [349146, 0, -2503287, 0, 10155531, 0, -30459917, 0, 76750087, 0, -185782569, 0,
              668365690, 1073741824, 668365690, 0, -185782569, 0, 76750087, 0, -30459917, 0,
              10155531, 0, -2503287, 0, 349146]


def cosine_matrix(taps, freqs, rate):
    """Rows: frequencies; columns: the free half of a symmetric filter (centre last when odd)."""
    half = taps // 2
    centre = (taps - 1) / 2
    w = 2 * np.pi * np.asarray(freqs) / rate
    columns = [2 * np.cos(w * (centre - i)) for i in range(half)]
    if taps % 2:
        columns.append(np.ones_like(w))
    return np.stack(columns, axis=1)


def expand(half_taps, taps):
    half = list(half_taps[: taps // 2])
    middle = [half_taps[-1]] if taps % 2 else []
    return np.array(half + middle + half[::-1])


def response_db(h, freqs, rate):
    n = np.arange(len(h))
    return 20 * np.log10(np.abs(np.exp(-2j * np.pi * np.outer(freqs, n) / rate) @ h) + 1e-300)


def folded_bands(rate, decimation, band, count):
    """The bands that fold into [0, band] when `rate` is divided by `decimation`."""
    out_rate = rate / decimation
    return [(k * out_rate - band, min(k * out_rate + band, rate / 2)) for k in range(1, count + 1)]


def design_first_stage(taps, decimation, reference, total, pull):
    rate = DSD64
    grid = []
    weights = []
    targets = []
    passband = np.linspace(0, AUDIO_BAND, 200)
    grid.append(passband); targets.append(np.ones_like(passband)); weights.append(np.full(200, 1.0))
    for lo, hi in folded_bands(rate, decimation, AUDIO_BAND + 4_000, decimation // 2):
        f = np.linspace(lo, hi, 200)
        grid.append(f); targets.append(np.zeros_like(f)); weights.append(np.full(200, 3e3))
    f = np.concatenate(grid); t = np.concatenate(targets); w = np.concatenate(weights)
    a = cosine_matrix(taps, f, rate)
    rows = [a * np.sqrt(w)[:, None]]
    rhs = [t * np.sqrt(w)]
    half = taps // 2
    for index, value in reference.items():
        row = np.zeros(a.shape[1]); row[min(index, taps - 1 - index)] = 1
        weight = pull / abs(value / total)
        rows.append(row[None, :] * weight); rhs.append(np.array([value / total * weight]))
    solution, *_ = np.linalg.lstsq(np.concatenate(rows), np.concatenate(rhs), rcond=None)
    h = expand(solution, taps)
    h = h / h.sum()
    return quantise(h, total, taps), rate, decimation


def quantise(h, total, taps):
    q = np.round(h * total).astype(np.int64)
    # Put what rounding lost into the centre taps, which keeps the symmetry.
    missing = total - q.sum()
    centre = taps // 2
    if taps % 2:
        q[centre] += missing
    else:
        q[centre - 1] += missing // 2
        q[centre] += missing - missing // 2
    assert q.sum() == total and np.array_equal(q, q[::-1])
    return q


def design_half_band(taps, reference, pull):
    rate = 2 * 44_100.0
    stop = np.linspace(rate / 2 - AUDIO_BAND - 100, rate / 2, 600)
    odd = list(range(1, taps // 2 + 1, 2))  # Distances from the centre that are not zero.
    centre = taps // 2
    w = 2 * np.pi * stop / rate
    a = np.stack([2 * np.cos(w * d) for d in odd], axis=1)
    rows = [a]
    rhs = [-np.ones_like(stop) * 1.0]  # With the centre at 1, the sum of the rest cancels it.
    for index, value in reference.items():
        d = centre - index
        row = np.zeros(len(odd)); row[odd.index(d)] = 1
        weight = pull / abs(value / HALF_CENTRE)
        rows.append(row[None, :] * weight); rhs.append(np.array([value / HALF_CENTRE * weight]))
    solution, *_ = np.linalg.lstsq(np.concatenate(rows), np.concatenate(rhs), rcond=None)
    h = np.zeros(taps)
    h[centre] = 1.0
    for d, c in zip(odd, solution):
        h[centre - d] = h[centre + d] = c
    q = np.round(h * HALF_CENTRE).astype(np.int64)
    q[centre] = HALF_CENTRE
    return q


def report(name, q, rate, bands, passband):
    h = q / q.sum()
    worst = max(response_db(h, np.linspace(lo, hi, 400), rate).max() for lo, hi in bands)
    ripple = response_db(h, np.linspace(0, passband, 400), rate)
    print(f"{name}: folded bands at most {worst:.1f} dB, audio band {ripple.min():+.4f}"
          f" to {ripple.max():+.4f} dB")


def write(path, tables):
    lines = ["// Written by tools/design_dsd_filters.py. Do not edit.", "",
             '#include "sacd/dsd_filter_tables.h"', "", "namespace tarvo {", ""]
    for name, values in tables:
        lines.append(f"const std::array<int32_t, {len(values)}> {name} = {{")
        row = "   "
        for value in values:
            item = f" {int(value)},"
            if len(row) + len(item) > 100:
                lines.append(row)
                row = "   "
            row += item
        lines.append(row)
        lines.append("};")
        lines.append("")
    lines.append("}  // namespace tarvo")
    path.write_text("\n".join(lines) + "\n")


def main():
    short, rate, dec = design_first_stage(80, 8, FIRST_SHORT_REFERENCE, FIRST_SHORT_SUM, 3e-4)
    report("first stage, 80 taps", short, rate, folded_bands(rate, dec, AUDIO_BAND, dec // 2),
           AUDIO_BAND)
    long_, rate, dec = design_first_stage(160, 16, FIRST_LONG_REFERENCE, FIRST_LONG_SUM, 3e-4)
    report("first stage, 160 taps", long_, rate, folded_bands(rate, dec, AUDIO_BAND, dec // 2),
           AUDIO_BAND)
    half = design_half_band(151, HALF_LONG_REFERENCE, 3e-4)
    report("half band, 151 taps", half, 88_200.0, [(24_100.0, 44_100.0)], AUDIO_BAND)
    report("half band, 27 taps", np.array(HALF_SHORT), 176_400.0, [(68_200.0, 88_200.0)],
           AUDIO_BAND)
    for name, table, reference in [("80", short, FIRST_SHORT_REFERENCE),
                                   ("160", long_, FIRST_LONG_REFERENCE),
                                   ("151", half, HALF_LONG_REFERENCE)]:
        print(f"  {name}: " + ", ".join(f"[{i}] {table[i]} (ref {v})" for i, v in reference.items()))
    out = Path(__file__).resolve().parent.parent / "src" / "sacd" / "dsd_filter_tables.cpp"
    write(out, [("kDsdFirstStageShort", short), ("kDsdFirstStageLong", long_),
                ("kDsdHalfBandShort", HALF_SHORT), ("kDsdHalfBandLong", half)])
    # In the layout that the rest of the source has.
    if shutil.which("clang-format"):
        subprocess.run(["clang-format", "-i", str(out)], check=True)
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
