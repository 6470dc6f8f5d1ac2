// Fuzz target for reading the bytes of a pickled state. Any input must either be refused with a
// DecodeError or give a state whose bytes are exactly the input (every field is carried bit for bit,
// and a state that reads back is one the library could have made). Inputs of the first version,
// without the checksum, reach every check behind it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kelvra/state/serialization.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  const auto state = kelvra::deserialize(bytes);
  if (!state) {
    (void)state.error().message();
    return 0;
  }
  auto again = kelvra::serialize(*state);
  // Bytes of the first version are ours without the checksum, with version byte 1.
  if (size >= 5 && data[4] == 1) {
    again.resize(again.size() - 8);
    again[4] = std::byte{1};
  }
  if (again.size() != size || !std::equal(again.begin(), again.end(), bytes.begin())) __builtin_trap();
  return 0;
}
