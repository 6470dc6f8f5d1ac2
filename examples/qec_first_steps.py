"""First steps with kelvra_qec: a small noisy circuit with a T gate in the Stim circuit format, its
measurement records, detection events and observable, and the exact probability of one record of
the circuit without its noise."""

import kelvra_qec


def main() -> None:
    # Three data qubits (0, 1, 2) hold T|+> in a bit-flip code; after bit-flip noise, two ancillas
    # (3, 4) measure the parities of neighbouring data qubits; then the code is undone and qubit 0
    # is read in the X basis.
    circuit = kelvra_qec.Circuit("""
        R 0 1 2 3 4
        H 0
        T 0
        CX 0 1 0 2
        X_ERROR(0.05) 0 1 2
        CX 0 3 1 3 1 4 2 4
        MR 3 4
        DETECTOR rec[-2]
        DETECTOR rec[-1]
        CX 0 2 0 1
        H 0
        M 0
        OBSERVABLE_INCLUDE(0) rec[-1]
    """)
    print(circuit)
    print("qubits:", circuit.num_qubits, "measurements:", circuit.num_measurements, "T gates:", circuit.num_t_gates)

    # Records: one row per shot, one column per measurement, in the circuit's order.
    records = circuit.compile_sampler(seed=7).sample(5)
    print(records.astype(int))

    # Without noise both detectors read 0 in every run; the T gate leaves the observable random.
    values, deterministic = circuit.reference_detector_values()
    print("noiseless values:", values, "deterministic:", deterministic)

    # Detection events (each detector XOR its noiseless value) and the observable (random without
    # noise, so its plain parity), 10000 shots.
    detectors, observables = circuit.compile_detector_sampler(seed=7).sample(10_000, separate_observables=True)
    print("detector rates:", detectors.mean(axis=0))  # each about 2 · 0.05 · 0.95
    print("observable rate:", observables.mean())  # sin²(π/8) ≈ 0.146: the noise flips no X-basis outcome

    # The exact probability of one full record, without the noise.
    print("P(0, 0, 0) =", round(circuit.without_noise().probability([0, 0, 0]), 6))

    # The same circuit as a stim.Circuit, where T is an S gate tagged T.
    print(repr(circuit.to_stim()))


if __name__ == "__main__":
    main()
