#!/usr/bin/python3
"""Designs the filters of the DSD-to-PCM converter and writes src/sacd/dsd_filter_tables.cpp.

Needs numpy (Debian: python3-numpy). Run from anywhere: tools/design_dsd_filters.py

Each filter is linear-phase. Some of its taps have fixed values, and the first stages have a fixed
sum; the script designs the other taps around them, as a minimax fit (Lawson's iteratively
reweighted least squares): the response is held at 1 in the audio band and at 0 from the first band
that the decimation after the filter folds into the audio band (for a half-band, in that band) up
to half the rate. It then rounds to integers, keeping the
fixed taps and the sum exact, and prints what it achieved: the fixed taps beside their values, the
sums, the levels of the folded bands, stage by stage and for each chain to 44.1 kHz. It stops
without writing anything when a fixed tap or a sum is not met or a folded band is less than 100 dB
down.
"""

import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np

DSD64 = 2_822_400.0
PCM = 44_100.0
AUDIO_BAND = 20_000.0
# Every folded band at least this far down, and the audio band this flat, in dB.
FOLDED_LIMIT = -100.0
FLATNESS_LIMIT = 0.01

# Fixed taps by index from the start; symmetry gives the mirrored ones.
FIRST_SHORT_FIXED = {0: -142, 1: -651, 2: -1997, 3: -4882, 4: -10198, 5: -18819,
                     39: 30_182_209, 40: 30_182_209}
FIRST_LONG_FIXED = {0: -42, 1: -102, 2: -220, 3: -420, 4: -739, 5: -1220,
                    79: 15_173_448, 80: 15_173_448}
HALF_LONG_FIXED = {0: -5412, 2: 10344, 4: -19926, 6: 35056, 70: 133_715_464, 72: -226_044_891,
                   74: 682_959_923, 75: 1 << 30, 76: 682_959_923, 78: -226_044_891,
                   80: 133_715_464}
FIRST_SHORT_SUM = 268_436_000
FIRST_LONG_SUM = 268_436_008
HALF_CENTRE = 1 << 30

# Given in full.
HALF_SHORT = [349146, 0, -2503287, 0, 10155531, 0, -30459917, 0, 76750087, 0, -185782569, 0,
              668365690, 1073741824, 668365690, 0, -185782569, 0, 76750087, 0, -30459917, 0,
              10155531, 0, -2503287, 0, 349146]

GRID = 400  # Points per band.
ITERATIONS = 400


def minimax(a, b):
    """x minimising max |a x - b| (Lawson's algorithm)."""
    weights = np.full(len(b), 1.0 / len(b))
    x = None
    for _ in range(ITERATIONS):
        root = np.sqrt(weights)
        x, *_ = np.linalg.lstsq(a * root[:, None], b * root, rcond=None)
        error = np.abs(a @ x - b)
        weights = np.maximum(weights * error, 1e-300)
        weights /= weights.sum()
    return x


def folded_bands(rate, decimation, band):
    """The bands that fold into [0, band] when `rate` is divided by `decimation`."""
    out_rate = rate / decimation
    return [(k * out_rate - band, min(k * out_rate + band, rate / 2))
            for k in range(1, decimation // 2 + 1)]


def response(taps, freqs, rate):
    """Magnitude, with the sum of the taps as 1."""
    h = np.asarray(taps, dtype=float)
    h = h / h.sum()
    n = np.arange(len(h))
    freqs = np.asarray(freqs)
    # In pieces, which keeps the matrix small.
    return np.concatenate([np.abs(np.exp(-2j * np.pi * np.outer(freqs[i:i + 8192], n) / rate) @ h)
                           for i in range(0, len(freqs), 8192)])


def db(x):
    return 20 * np.log10(np.maximum(x, 1e-300))


def round_keeping_sum(values, fixed, half_sum):
    """Rounds the first half of a symmetric filter: the fixed taps as given, the rest to the
    nearest integers but for as many as the sum needs, which go the other way."""
    q = np.round(values).astype(np.int64)
    for index, value in fixed.items():
        q[index] = value
    free = [i for i in range(len(q)) if i not in fixed]
    missing = int(half_sum - q.sum())
    step = 1 if missing > 0 else -1
    # Those that rounding moved furthest against the sum first.
    order = sorted(free, key=lambda i: -(values[i] - q[i]) * step)
    for k in range(abs(missing)):
        q[order[k % len(order)]] += step
    return q


def design_first_stage(taps, decimation, fixed, total):
    """A symmetric low-pass of an even number of taps at the DSD64 rate."""
    half = taps // 2
    centre = (taps - 1) / 2
    fixed_half = {i: v for i, v in fixed.items() if i < half}

    def cosines(freqs):
        w = 2 * np.pi * np.asarray(freqs) / DSD64
        return np.stack([2 * np.cos(w * (centre - i)) for i in range(half)], axis=1)

    passband = np.linspace(0, AUDIO_BAND, GRID)
    # All the way from the first folded band: between the folded bands too, where a filter held
    # only in them would swing, and where the chains that end after this stage keep what it passes.
    stop = np.linspace(DSD64 / decimation - AUDIO_BAND, DSD64 / 2, 4 * decimation * GRID)
    a = np.vstack([cosines(passband), cosines(stop)])
    b = np.concatenate([np.ones_like(passband), np.zeros_like(stop)])

    # In units of the sum: the fixed taps go to the right-hand side, and the last free tap is what
    # the sum leaves of the others.
    known = sorted(fixed_half)
    free = [i for i in range(half) if i not in fixed_half]
    known_values = np.array([fixed_half[i] / total for i in known])
    b = b - a[:, known] @ known_values
    left = 0.5 - known_values.sum()
    a_free = a[:, free]
    b = b - a_free[:, -1] * left
    a_free = a_free[:, :-1] - a_free[:, [-1]]
    x = minimax(a_free, b)

    h = np.zeros(half)
    h[known] = known_values
    h[free] = np.append(x, left - x.sum())
    q = round_keeping_sum(h * total, fixed_half, total // 2)
    return np.concatenate([q, q[::-1]])


def design_half_band(taps, fixed):
    """A half-band at 88.2 kHz: the centre 2^30, zero at every even distance from it."""
    rate = 2 * PCM
    centre = taps // 2
    distances = list(range(1, centre + 1, 2))
    fixed_distances = {centre - i: v for i, v in fixed.items() if i < centre}
    free = [d for d in distances if d not in fixed_distances]
    stop = np.linspace(PCM - AUDIO_BAND, rate / 2, 4 * GRID)
    w = 2 * np.pi * stop / rate
    # Over 2^31: one half from the centre, and each side pair's cosine.
    b = -(0.5 + sum(v / HALF_CENTRE * np.cos(w * d) for d, v in fixed_distances.items()))
    a = np.stack([np.cos(w * d) for d in free], axis=1)
    x = minimax(a, b)
    q = np.zeros(taps, dtype=np.int64)
    q[centre] = HALF_CENTRE
    for d, v in fixed_distances.items():
        q[centre - d] = q[centre + d] = v
    for d, v in zip(free, x):
        q[centre - d] = q[centre + d] = int(round(v * HALF_CENTRE))
    return q


class Report:
    def __init__(self):
        self.failures = []

    def check(self, ok, text):
        print(("  " if ok else "  FAILS: ") + text)
        if not ok:
            self.failures.append(text)

    def fixed(self, q, fixed):
        for index, value in sorted(fixed.items()):
            self.check(q[index] == value and q[len(q) - 1 - index] == value,
                       f"tap {index}: {q[index]}, fixed {value}")
        self.check(np.array_equal(q, q[::-1]), "symmetric")

    def level(self, name, taps, rate, bands):
        worst = max(db(response(taps, np.linspace(lo, hi, 4 * GRID), rate)).max()
                    for lo, hi in bands)
        self.check(worst <= FOLDED_LIMIT, f"{name}: folded bands at most {worst:.1f} dB")

    def flat(self, name, gain):
        spread = db(gain)
        self.check(spread.max() - spread.min() <= FLATNESS_LIMIT,
                   f"{name}: 0 to 20 kHz from {spread.min():+.6f} to {spread.max():+.6f} dB")


def chain_response(long_, half_long, dsd_rate, freqs):
    """The chain from `dsd_rate` to 44.1 kHz, as one filter at the DSD rate."""
    gain = response(long_, freqs, dsd_rate)
    rate = dsd_rate / 16
    while rate > 2 * PCM:
        gain = gain * response(HALF_SHORT, freqs, rate)
        rate /= 2
    return gain * response(half_long, freqs, rate)


def report_chains(report, long_, half_long):
    for multiple in (1, 2, 4, 8):
        rate = DSD64 * multiple
        name = f"chain DSD{64 * multiple} to 44.1 kHz"
        report.flat(name, chain_response(long_, half_long, rate, np.linspace(0, AUDIO_BAND, GRID)))
        # Every input frequency that lands in the audio band, but the audio band itself.
        freqs = np.arange(PCM - AUDIO_BAND, rate / 2, 25.0)
        landing = np.abs((freqs + PCM / 2) % PCM - PCM / 2)
        freqs = freqs[landing <= AUDIO_BAND]
        worst = db(chain_response(long_, half_long, rate, freqs)).max()
        report.check(worst <= FOLDED_LIMIT, f"{name}: folded bands at most {worst:.1f} dB")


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
    report = Report()
    short = design_first_stage(80, 8, FIRST_SHORT_FIXED, FIRST_SHORT_SUM)
    long_ = design_first_stage(160, 16, FIRST_LONG_FIXED, FIRST_LONG_SUM)
    half_long = design_half_band(151, HALF_LONG_FIXED)
    half_short = np.array(HALF_SHORT)

    for name, q, fixed, total, decimation in [
            ("first stage, 80 taps", short, FIRST_SHORT_FIXED, FIRST_SHORT_SUM, 8),
            ("first stage, 160 taps", long_, FIRST_LONG_FIXED, FIRST_LONG_SUM, 16)]:
        print(name)
        report.fixed(q, fixed)
        report.check(q.sum() == total, f"sum {q.sum()}, fixed {total}")
        report.level(name, q, DSD64, folded_bands(DSD64, decimation, AUDIO_BAND))
        report.flat(name, response(q, np.linspace(0, AUDIO_BAND, GRID), DSD64))
        print(f"  largest output {np.abs(q).sum()} (of 2^31 = {2 ** 31})")
    for name, q, fixed, rate in [("half band, 151 taps", half_long, HALF_LONG_FIXED, 2 * PCM),
                                 ("half band, 27 taps", half_short, {}, 4 * PCM)]:
        print(name)
        report.fixed(q, fixed)
        centre = len(q) // 2
        report.check(all(q[centre + d] == 0 for d in range(2, centre + 1, 2)),
                     "zero at every even distance from the centre")
        print(f"  sum {q.sum()} (2^31 = {2 ** 31})")
        report.level(name, q, rate, folded_bands(rate, 2, AUDIO_BAND))
        report.flat(name, response(q, np.linspace(0, AUDIO_BAND, GRID), rate))
    print("chains")
    report_chains(report, long_, half_long)

    if report.failures:
        print(f"{len(report.failures)} failed; nothing written")
        return 1
    out = Path(__file__).resolve().parent.parent / "src" / "sacd" / "dsd_filter_tables.cpp"
    write(out, [("kDsdFirstStageShort", short), ("kDsdFirstStageLong", long_),
                ("kDsdHalfBandShort", half_short), ("kDsdHalfBandLong", half_long)])
    # In the layout that the rest of the source has.
    if shutil.which("clang-format"):
        subprocess.run(["clang-format", "-i", str(out)], check=True)
    print(f"wrote {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
