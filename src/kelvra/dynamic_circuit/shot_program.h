#pragma once
/// The program of the shot core: a dynamic circuit compiled once into steps on the Pauli frames
/// (pauli_frame.h) and on the dense core (core_kernels.h), with the Clifford V of
/// circuit_sampler.h fixed at compile time and folded into the steps.
///
/// The schedule of the active width: a qubit joins the core when a T-type gate's pulled-back
/// P′ = V†Z_qV first has X on it (X's on several dormant qubits are fanned out onto one by CX's
/// on the dormant side, which fix |0⟩ there), and leaves when a measurement reduces to Z on it.
/// Which qubits are active never depends on the shot: one schedule serves every shot.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kelvra/dynamic_circuit/core_kernels.h"
#include "kelvra/dynamic_circuit/dynamic_circuit.h"
#include "kelvra/dynamic_circuit/pauli_frame.h"
#include "pelmar/clifford_circuit.h"

namespace kelvra::dynamic {

/// No record (a hidden outcome).
inline constexpr std::size_t kNoRecord = SIZE_MAX;

struct ShotProgram {
  enum class Step : std::uint8_t { Gate, Noise, Feedback, Measure, Rotate, Reduce, Gauge, Detector, Observable };
  enum class Reference : std::uint8_t { Coin, Core, Fixed };
  struct Op {
    Step step = Step::Gate;
    pelmar::CliffordGate gate{};        // Gate: on qubits
    CoreReduction reduction;            // Reduce: brings the next core measurement's Pauli to Z_c
    // Measure
    Reference reference = Reference::Fixed;
    std::vector<FrameBits> deviation;   // the frame bits whose parity flips the outcome
    std::vector<FrameBits> correction;  // Coin: S, Core: V·X_c·V†, multiplied in when the bit is 1
    std::size_t core_bit = 0;           // Core: measured, then removed
    bool reference_flip = false;        // Fixed: the outcome; Core: added to y_c
    std::size_t record = kNoRecord;     // or a hidden outcome
    bool invert = false;
    double flip = 0.0;
    std::vector<FrameBits> reset;       // multiplied in when the true outcome is 1
    // Hidden Coin or Core outcome with a reset: the frames its two outcomes leave differ by
    // correction·reset, and V†·correction·reset·V (V after the step) is ±Z's on dormant qubits, a
    // stabilizer of every state V(φ ⊗ |0⟩_D): outcome 1 may keep outcome 0's frame.
    bool outcomes_share_frame = false;
    // Rotate: exp(∓i·π/8·P′) with P′ = i^phase·X^x·Z^z on the core
    std::uint64_t x = 0, z = 0;
    std::uint8_t phase = 0;
    bool grows = false, dagger = false;
    std::size_t sign_qubit = 0;
    // Noise: exclusive alternatives
    std::vector<std::pair<double, std::vector<FrameBits>>> alternatives;
    double total = 0.0;
    // Gauge: multiplies `pauli` into the frames that anticommute with `deviation`'s Pauli.
    // Feedback (pauli, records), Detector (records), Observable (index, records)
    std::vector<FrameBits> pauli;
    std::vector<std::size_t> records;
    std::size_t index = 0;
  };
  std::size_t n = 0, records = 0, detectors = 0, observables = 0, widest = 0;
  bool noisy = false;
  double updates = 0.0;  // amplitude updates of one history: a pass over the core per core step
  std::vector<Op> ops;
  // Postselection (set by postselect(), survivors.h): per detector whether it is postselected and
  // its reference value; per record the step that writes it and the last step that reads it.
  std::vector<bool> postselected, detector_reference;
  std::vector<std::pair<std::size_t, std::size_t>> record_lives;
};

/// Compiles the circuit; an error (naming the operation) when its active width passes `widest`.
Built<std::shared_ptr<const ShotProgram>> compile_shot_program(const DynamicCircuit& circuit, std::size_t widest);

}  // namespace kelvra::dynamic
