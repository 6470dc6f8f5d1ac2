#pragma once
/// Exact byte serialisation of a decomposition, for copies that leave the process (pickles).
///
/// Layout, every integer little-endian, every double as its IEEE-754 bit pattern:
///
///   magic      4 bytes "KVSD"
///   version    1 byte, kSerializationVersion
///   n          u64  qubit count of the state
///   g          2 × f64  global factor (real, imaginary)
///   m          u64  number of terms
///   m terms, each of the same size for a given n:
///     coefficient  u8 1 for 2^(−r/2)·e^(iπk/4), 0 for zero (then k = r = 0); u8 k; i64 r
///     G, F, M      n rows of ceil(n/64) u64 words each, row-major (bits.h packing)
///     γ            n bytes
///     v, s         ceil(n/64) u64 words each
///     omega        u8
///     phase        2 × f64  the form's global phase
///   sections   zero or more (u8 tag ≠ 0, u64 length, length bytes), then u8 0
///   checksum   u64  CRC-64/XZ (crc64.h) of every byte before it
///
/// Sections carry the other views of a state kept beside the decomposition. Tag 1, the gadget
/// form (gadget_form/gadget_form.h), at most once:
///     u64 data qubits, u64 magic qubits, u64 halvings, i64 scale, u8 −I in the group (0 or 1),
///     u64 visible count, that many u64 qubit indices, u64 constraint count,
///     2(data + magic) tableau rows, then the constraint rows, each row its x words, its z words
///     (ceil((data + magic)/64) u64 each) and u8 phase (0…3).
/// Tag 2, the record of a state whose terms are not built yet (operation_record.h), at most once,
/// with no terms and no gadget section (the header then carries the state's qubit count and
/// global factor; the gadget form is the record's replay, quantum_state.h):
///     u8 the vector may be zero (0 or 1), u64 circuit qubits, u64 gate count, each gate u8 kind
///     (GateKind) and one u64 per qubit it names, u64 step count, each step u8 kind (0 gate,
///     1 projection, 2 normalisation) then: u8 Clifford kind, u64 q0, u64 q1 (0 for one qubit) |
///     u64 qubit, u8 outcome | 2 × f64 global factor.
/// An unknown tag is refused. Nothing but the checksum may follow the end tag. Version 1 bytes
/// still read: the same without the checksum, and with the gadget section before a record.
///
/// Reading treats the bytes as untrusted: the checksum must match (so damaged bytes are refused
/// even where they would still parse), every double must be finite, lengths are checked against
/// the bytes present before anything is allocated, every form is rebuilt through StabilizerCHForm::from_fields (which checks
/// the CH-form invariants), and every failure is a DecodeError, never a crash. Reading runs on the
/// pool over terms and polls for interruption; an interrupted read builds nothing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelvra/gadget_form/gadget_form.h"
#include "kelvra/state/deferred/operation_record.h"
#include "kelvra/state/stabilizer_decomposed_state.h"

namespace kelvra {

inline constexpr std::uint8_t kSerializationVersion = 2;

/// Why bytes are not a serialised decomposition.
struct DecodeError {
  std::string reason;
  /// "Invalid serialized state: " + reason.
  std::string message() const { return "Invalid serialized state: " + reason; }
  bool operator==(const DecodeError&) const = default;
};

/// The record of a state without terms, and whether its vector may be zero.
struct SavedRecord {
  OperationRecord record;
  bool maybe_zero = false;
  bool operator==(const SavedRecord&) const = default;
};

/// A decomposition (no terms while a record stands for them) and the views kept beside it.
struct SavedState {
  StabilizerDecomposedState decomposition;
  std::optional<GadgetForm> gadget;
  std::optional<SavedRecord> record;
};

/// Exact byte count of `serialize_into(state, gadget, record, ·)`; std::bad_alloc when it cannot be
/// addressed. `gadget` and `record` may be null.
std::size_t serialized_size(const StabilizerDecomposedState& state, const GadgetForm* gadget = nullptr,
                            const SavedRecord* record = nullptr);

/// Writes the bytes into `out`, which holds exactly serialized_size(state, gadget, record) bytes.
void serialize_into(const StabilizerDecomposedState& state, const GadgetForm* gadget, const SavedRecord* record,
                    std::span<std::byte> out);
inline void serialize_into(const StabilizerDecomposedState& state, std::span<std::byte> out) {
  serialize_into(state, nullptr, nullptr, out);
}

/// serialized_size and serialize_into in one call.
std::vector<std::byte> serialize(const StabilizerDecomposedState& state, const GadgetForm* gadget = nullptr,
                                 const SavedRecord* record = nullptr);
inline std::vector<std::byte> serialize(const SavedState& saved) {
  return serialize(saved.decomposition, saved.gadget ? &*saved.gadget : nullptr, saved.record ? &*saved.record : nullptr);
}

/// The state the bytes describe, bit for bit (terms, coefficients, global factor, qubit count,
/// and the gadget form when present), or the first problem found.
std::expected<SavedState, DecodeError> deserialize(std::span<const std::byte> bytes);

}  // namespace kelvra
