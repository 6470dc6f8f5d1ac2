#include "kelvra/dynamic_circuit/branches.h"

#include <algorithm>
#include <utility>

#include "kelvra/parallel/interruption.h"

namespace kelvra::dynamic {

namespace {

bool any(const std::vector<std::uint64_t>& w) {
  return std::any_of(w.begin(), w.end(), [](std::uint64_t x) { return x != 0; });
}

}  // namespace

Branches::Branches(std::size_t words, std::size_t shots) : words_(words), minus_(words) {
  Branch root;
  root.phi = {Amplitude{1, 0}};
  root.shots.assign(words, 0);
  for (std::size_t s = 0; s < shots; ++s) root.shots[s >> 6] |= std::uint64_t{1} << (s & 63);
  branches_.push_back(std::move(root));
}

void Branches::rotate(const ShotProgram::Op& op, const std::uint64_t* flips) {
  if (op.grows)
    for (Branch& b : branches_) b.phi.resize(b.phi.size() * 2, Amplitude{0, 0});
  const Rotation rotation(branches_[0].phi.size(), op.x, op.z, op.phase, signs_);
  const std::size_t count = branches_.size();
  for (std::size_t b = 0; b < count; ++b) {
    parallel::poll_interruption();  // a branch's pass may be long
    Branch& branch = branches_[b];
    // The shots whose frame turns this T into T† (or T† into T), and whether some are not.
    std::uint64_t some = 0, rest = 0;
    for (std::size_t k = 0; k < words_; ++k) {
      minus_[k] = branch.shots[k] & flips[k];
      some |= minus_[k];
      rest |= branch.shots[k] & ~flips[k];
    }
    if (some != 0 && rest != 0) {
      Branch other{branch.phi, minus_};
      for (std::size_t k = 0; k < words_; ++k) branch.shots[k] &= ~minus_[k];
      rotation.apply(other.phi, !op.dagger);
      rotation.apply(branch.phi, op.dagger);
      branches_.push_back(std::move(other));  // invalidates `branch`
      continue;
    }
    rotation.apply(branch.phi, (some != 0) != op.dagger);
  }
}

void Branches::apply(const pelmar::CliffordGate& gate) {
  for (Branch& b : branches_) {
    parallel::poll_interruption();
    apply_gate(b.phi, gate);
  }
}

void Branches::measure(const ShotProgram::Op& op, pelmar::ChaChaRng& rng, PauliFrames& frames, std::uint64_t* reference) {
  std::fill(reference, reference + words_, op.reference_flip ? ~std::uint64_t{0} : 0);
  std::vector<Branch> next;
  next.reserve(branches_.size() * 2);
  for (Branch& branch : branches_) {
    parallel::poll_interruption();
    const auto [one, all] = weight_of_one(branch.phi, op.core_bit);
    const double p1 = one / all;
    Branch ones{{}, std::vector<std::uint64_t>(words_, 0)};
    for (std::size_t k = 0; k < words_; ++k)
      for (std::uint64_t w = branch.shots[k]; w; w &= w - 1) {
        const std::uint64_t bit = w & (~w + 1);
        if (p1 >= 1.0 || (p1 > 0.0 && rng.uniform() < p1)) ones.shots[k] |= bit;
      }
    for (std::size_t k = 0; k < words_; ++k) {
      branch.shots[k] &= ~ones.shots[k];
      reference[k] ^= ones.shots[k];
    }
    if (any(ones.shots)) {
      ones.phi = collapse(branch.phi, op.core_bit, true, one);
      frames.multiply(op.correction, ones.shots.data());
      next.push_back(std::move(ones));
    }
    if (any(branch.shots)) {
      branch.phi = collapse(branch.phi, op.core_bit, false, all - one);
      next.push_back(std::move(branch));
    }
  }
  branches_ = std::move(next);
}

void Branches::drop(const std::uint64_t* fired) {
  std::erase_if(branches_, [&](Branch& b) {
    std::uint64_t left = 0;
    for (std::size_t k = 0; k < words_; ++k) left |= b.shots[k] &= ~fired[k];
    return left == 0;
  });
}

void Branches::compact(const LiveShots& live, std::size_t to) {
  for (Branch& b : branches_) live.gather(b.shots, to);
  words_ = to;
  minus_.resize(to);
}

}  // namespace kelvra::dynamic
