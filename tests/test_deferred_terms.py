"""States whose terms wait until something needs them: wide circuits with hundreds of T gates answer
expectation values, probabilities and samples from their gadget form; the first call that needs the
terms raises MemoryError when they cannot be held and leaves the state usable; copies and pickles
keep the record."""
import copy
import pickle
import random

import pytest

from kelvra import PauliString, QuantumCircuit, QuantumState


def spread(n, t, seed):
    """H on every qubit, then t blocks of a few CX gates closed by H and T on a random qubit."""
    rng = random.Random(seed)
    c = QuantumCircuit(n)
    for q in range(n):
        c.apply_h(q)
    for _ in range(t):
        for _ in range(3):
            a = rng.randrange(n)
            c.apply_cx(a, (a + 1 + rng.randrange(n - 1)) % n)
        q = rng.randrange(n)
        c.apply_h(q)
        c.apply_t(q)
    return c


def t_product(n, t):
    """|T⟩ on qubits 0 … t−1 and |+⟩ on the rest, then CX(q, q+1) down the line: ⟨X…⟩ values are
    products of 1/√2 per T qubit, known in closed form."""
    c = QuantumCircuit(n)
    for q in range(n):
        c.apply_h(q)
    for q in range(t):
        c.apply_t(q)
    for q in range(n - 1):
        c.apply_cx(q, q + 1)
    return c


def test_wide_states_answer_without_terms_and_fail_cleanly_when_they_are_needed():
    s = QuantumState.from_circuit(spread(300, 200, 1))
    z = PauliString.from_str("I" * 299 + "Z")  # Z on qubit 0
    before = s.exp_value(z)
    assert s.norm() == pytest.approx(1.0)
    for needs_terms in (lambda: s.stabilizer_rank, lambda: str(s), lambda: s.amplitude([0] * 300)):
        with pytest.raises(MemoryError, match="300-qubit circuit with 200 T-type gates"):
            needs_terms()
    assert s.exp_value(z) == before
    assert s.probability([0], [0]) == pytest.approx((1 + before) / 2)
    counts = s.sample([0, 1, 2], 50, seed=3)
    assert sum(counts.values()) == 50
    assert s.sample_array(list(range(300)), 10, seed=3).shape == (10, 300)


def pauli(letters):
    """The Pauli string with letters[q] on qubit q (a string's first letter is its highest qubit)."""
    return PauliString.from_str("".join(reversed(letters)))


def test_expectation_values_at_64_t_gates_match_the_closed_form():
    # With C the CX ladder, ⟨ψ|C P C†|ψ⟩ on C|product⟩ is ⟨P⟩ on the product state, and C X_q C† is
    # X_q X_(q+1) … X_(n−1) (each CX copies X from control to target).
    n, t = 100, 64
    s = QuantumState.from_circuit(t_product(n, t))

    def laddered(*qubits):
        letters = ["I"] * n
        for q in qubits:
            for r in range(q, n):
                letters[r] = "I" if letters[r] == "X" else "X"
        return pauli(letters)

    for qubits, want in [((0,), 2**-0.5), ((63,), 2**-0.5), ((64,), 1.0), ((99,), 1.0), ((0, 5, 70), 0.5),
                         ((1, 2, 3, 4), 0.25)]:
        assert s.exp_value(laddered(*qubits)) == pytest.approx(want, abs=1e-12)
    assert s.exp_value(pauli(["Z"] + ["I"] * (n - 1))) == pytest.approx(0.0, abs=1e-12)


def test_copies_and_pickles_keep_the_record_and_build_the_same_terms():
    c = spread(8, 6, 2)
    s = QuantumState.from_circuit(c)
    s.apply_h(3)
    s.measure([1], seed=4)
    s.project_normalized(2, s.probability([2], [0]) < 0.5)
    for other in (copy.copy(s), copy.deepcopy(s), pickle.loads(pickle.dumps(s))):
        assert other.to_numpy().tolist() == s.to_numpy().tolist()
        assert other.stabilizer_rank == s.stabilizer_rank


def test_errors_come_at_the_same_calls_as_before():
    c = spread(4, 3, 5)
    s = QuantumState.from_circuit(c)
    with pytest.raises(ValueError, match="out of bounds"):
        s.apply_h(4)
    with pytest.raises(ValueError):
        s.apply_cx(1, 1)
    with pytest.raises(ValueError):
        s.project_unnormalized(9, True)
    with pytest.raises(ValueError):
        s.apply_gate(c.gates[-1])  # a T gate
    bad = QuantumCircuit(2)
    bad.apply_t(0)
    bad.apply_cx(0, 3)
    with pytest.raises(ValueError, match="out of bounds"):
        QuantumState.from_circuit(bad)
