"""Magic-state cultivation through sinter: a T-type state injected into the 7-qubit color code and
checked twice, sampled exactly by kelvra_qec in two sinter workers. Postselecting on more of the
detectors discards more shots and leaves fewer logical errors; the example prints both rates for
each choice and plots one against the other (qec_sinter.png, or the path given as an argument)."""

import sys
from collections.abc import Callable

import matplotlib

matplotlib.use("Agg")  # draws into files, without a display
import matplotlib.pyplot as plt
import numpy as np
import sinter  # type: ignore[import-untyped, unused-ignore]

import kelvra_qec

# The color code's three plaquettes, each an X and a Z stabilizer; X and Z on all seven qubits are
# logical X and Z, and T on all seven, conjugating Y on all seven, gives the logical (X - Y)/√2,
# whose +1 eigenstate T†|+> is the state being made.
PLAQUETTES = ((0, 2, 4, 6), (1, 2, 5, 6), (3, 4, 5, 6))
QUBITS = "0 1 2 3 4 5 6"
CHECK = "Y0*Y1*Y2*Y3*Y4*Y5*Y6"


def cultivation(p: float, checks: int = 2) -> kelvra_qec.Circuit:
    """T†|+> on qubit 2, encoded, then `checks` rounds that measure the stabilizers and the logical
    (X - Y)/√2, each an error-prone step with noise of strength p; the last round is noiseless and
    its check is the observable."""
    stabilizers = " ".join("*".join(f"{pauli}{q}" for q in plaquette) for pauli in "XZ" for plaquette in PLAQUETTES)
    lines = ["RX 0 1 2 3", "R 4 5 6", f"DEPOLARIZE1({p}) {QUBITS}", "T_DAG 2", f"DEPOLARIZE1({p}) 2"]
    # Qubit 2's X spreads onto the logical X {2, 4, 5}; qubits 0, 1 and 3 (in |+>) each spread a plaquette.
    for control, target in ((2, 4), (2, 5), (0, 2), (0, 4), (0, 6), (1, 2), (1, 5), (1, 6), (3, 4), (3, 5), (3, 6)):
        lines += [f"CX {control} {target}", f"DEPOLARIZE2({p}) {control} {target}"]
    for r in range(checks + 1):
        q = p if r < checks else 0  # the final round reads the state out without noise
        lines.append(f"MPP({q}) {stabilizers}")
        for k in range(6):  # against the same stabilizer one round before (7 records back)
            lines.append(f"DETECTOR({r}, {k}) rec[{k - 6}]" + (f" rec[{k - 13}]" if r else ""))
        lines += [f"T {QUBITS}", f"DEPOLARIZE1({q}) {QUBITS}", f"MPP({q}) {CHECK}", f"DEPOLARIZE1({q}) {QUBITS}",
                  f"T_DAG {QUBITS}", f"DEPOLARIZE1({q}) {QUBITS}"]
        lines.append("OBSERVABLE_INCLUDE(0) rec[-1]" if r == checks else f"DETECTOR({r}, 6) rec[-1]")
    return kelvra_qec.Circuit("\n".join(lines))


def main() -> None:
    out = sys.argv[1] if len(sys.argv) > 1 else "qec_sinter.png"
    circuit = cultivation(p=0.01)
    stim_circuit = circuit.to_stim()  # T-type gates as S[T] and S_DAG[T]
    # The decoder's model comes from the Clifford approximation, where the final check is random.
    dem = kelvra_qec.clifford_detector_error_model(circuit)
    coordinates = stim_circuit.get_detector_coordinates()
    # Which detectors to postselect on, by their coordinates (round, stabilizer or 6 for the check).
    choices: dict[str, Callable[[float, float], bool]] = {
        "nothing": lambda r, k: False,
        "logical checks": lambda r, k: k == 6,
        "stabilizers": lambda r, k: k < 6,
        "every detector": lambda r, k: True,
    }
    tasks = []
    for name, chosen in choices.items():
        bits = np.array([chosen(*coordinates[d]) for d in range(circuit.num_detectors)], dtype=np.bool_)
        tasks.append(sinter.Task(circuit=stim_circuit, decoder="kelvra", detector_error_model=dem,
                                 postselection_mask=np.packbits(bits, bitorder="little"),
                                 json_metadata={"postselected": name}))

    # Each choice runs until it has seen 100 logical errors or a million shots.
    stats = sinter.collect(num_workers=2, tasks=tasks, max_shots=1_000_000, max_errors=100,
                           custom_decoders={"kelvra": kelvra_qec.sinter_sampler("vacuous")})
    stats.sort(key=lambda s: s.discards / s.shots)
    discard_rates, fits = [], []
    for s in stats:
        kept = s.shots - s.discards
        fit = sinter.fit_binomial(num_shots=kept, num_hits=s.errors, max_likelihood_factor=1000)
        discard_rates.append(s.discards / s.shots)
        fits.append(fit)
        print(f"postselected {s.json_metadata['postselected']:>14}: {s.shots:7} shots,"
              f" discard rate {s.discards / s.shots:.4f}, logical error rate {s.errors / kept:.2e}")

    fig, ax = plt.subplots(figsize=(6, 4))
    best = [f.best for f in fits]
    ax.errorbar(discard_rates, best, yerr=[[f.best - f.low for f in fits], [f.high - f.best for f in fits]],
                marker="o", capsize=3)
    for s, x, y in zip(stats, discard_rates, best):
        ax.annotate(s.json_metadata["postselected"], (x, y), textcoords="offset points", xytext=(6, 4))
    ax.set_yscale("log")
    ax.set_xlabel("discard rate")
    ax.set_ylabel("logical error rate (per kept shot)")
    ax.set_title("T-type state in the 7-qubit color code, p = 0.01")
    ax.grid(True, which="both", alpha=0.3)
    fig.tight_layout()
    fig.savefig(out, dpi=100)
    print("plot:", out)


if __name__ == "__main__":
    main()
