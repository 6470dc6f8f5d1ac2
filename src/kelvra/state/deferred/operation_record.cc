/*
 * Rebuilds a decomposed state by compiling the recorded circuit and then re-running each recorded
 * step through the state's own methods, and bounds a state's term count from its T-type gate
 * count. A failure to compile or a failing step becomes an InternalFault.
 */
#include "kelvra/state/deferred/operation_record.h"

#include <cmath>
#include <string>

#include "kelvra/parallel/interruption.h"
#include "kelvra/state/compiler/circuit_compiler.h"
#include "pelmar/error.h"

namespace kelvra {

StabilizerDecomposedState OperationRecord::replay() const {
  auto compiled = StabDecompCompiler{}.compile(circuit_);
  if (!compiled) throw pelmar::InternalFault("A recorded circuit no longer compiles: " + compiled.error().message());
  StabilizerDecomposedState& s = *compiled;
  for (const RecordedStep& step : steps_) {
    // Checked before every step, so a long replay can stop between steps.
    parallel::poll_interruption();
    Status r;
    switch (step.kind) {
      case RecordedStep::Kind::Gate:
        r = s.apply_clifford(step.gate);
        break;
      case RecordedStep::Kind::Projection:
        r = s.project_unnormalized(step.qubit, step.outcome);
        break;
      case RecordedStep::Kind::Normalization:
        s.set_global_factor(step.global_factor);
        (void)s.rebalance_global_factor();
        break;
    }
    if (!r) throw pelmar::InternalFault("A recorded step failed on replay: " + r.error().message());
  }
  // `s` refers into `compiled`, so it is moved out rather than copied.
  return std::move(s);
}

double resource_rank(std::size_t t) {
  // rank(cat_k) = 1, 1, 2, 2, 3, 3 for k = 1..6 and 3·rank(cat_(k−4)) beyond, doubled
  // (magic_states.h).
  if (t == 0) return 0.0;
  static constexpr double kBase[] = {0, 1, 1, 2, 2, 3, 3};
  // Reduces sizes above 6 into the range 3 to 6 in steps of 4, and each step multiplies the rank
  // by 3. For example, t = 7 gives steps 1 and size 3, so the result is 2·2·3 = 12.
  std::size_t steps = 0, size = t;
  if (size > 6) {
    steps = (size - 3) / 4;
    size -= 4 * steps;
  }
  return 2.0 * kBase[size] * std::pow(3.0, static_cast<double>(steps));
}

}  // namespace kelvra
