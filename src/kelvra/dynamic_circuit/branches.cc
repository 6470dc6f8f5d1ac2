#include "kelvra/dynamic_circuit/branches.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "kelvra/parallel/interruption.h"

namespace kelvra::dynamic {

namespace {

bool any(const std::vector<std::uint64_t>& w) {
  return std::any_of(w.begin(), w.end(), [](std::uint64_t x) { return x != 0; });
}

/// Whether more than one shot is set.
bool shared(const std::vector<std::uint64_t>& w) {
  bool seen = false;
  for (std::uint64_t x : w) {
    if (x == 0) continue;
    if (seen || (x & (x - 1)) != 0) return true;
    seen = true;
  }
  return false;
}

/// A copy of φ. std::complex is not trivially constructible, so the vector's own copy moves it
/// element by element; its bytes are copied at once instead.
std::vector<Amplitude> copy_of(const std::vector<Amplitude>& phi) {
  std::vector<Amplitude> out(phi.size());
  if (!phi.empty()) std::memcpy(static_cast<void*>(out.data()), phi.data(), phi.size() * sizeof(Amplitude));
  return out;
}

/// Polls for interruption before the pass of branch b over a core of `size` amplitudes: before
/// every pass of a wide core, and before every sixteenth of a narrow one (reading the clock costs
/// a tenth of a narrow pass).
void poll_before(std::size_t b, std::size_t size) {
  if (size >= 4096 || b % 16 == 0) parallel::poll_interruption();
}

}  // namespace

Branches::Branches(std::size_t words, std::size_t shots, HistoryTree* tree) : words_(words), tree_(tree), minus_(words) {
  Branch root;
  if (tree) {
    root.node = tree->root();
  } else {
    root.phi = {Amplitude{1, 0}};
  }
  root.shots.assign(words, 0);
  for (std::size_t s = 0; s < shots; ++s) root.shots[s >> 6] |= std::uint64_t{1} << (s & 63);
  branches_.push_back(std::move(root));
}

template <class Step>
void Branches::advance(Branch& b, unsigned k, const Step& step) {
  if (b.node == nullptr) {
    step(b.phi);
    return;
  }
  if (const HistoryNode* there = b.node->child(k)) {
    b.node = there;
    return;
  }
  std::vector<Amplitude> v = copy_of(b.node->phi());
  step(v);
  // A history that only one shot of the batch has taken is kept only if others come to it first:
  // most such histories are never seen again, and keeping them would crowd out the shared ones.
  if (shared(b.shots)) {
    if (const HistoryNode* kept = tree_->adopt(b.node, k, v)) {
      b.node = kept;
      return;
    }
  }
  b.node = nullptr;
  b.phi = std::move(v);
}

void Branches::rotate(const ShotProgram::Op& op, const std::uint64_t* flips) {
  const std::size_t size = branches_[0].vector().size() * (op.grows ? 2 : 1);
  const Rotation rotation(size, op.x, op.z, op.phase, signs_);
  const auto turn = [&](bool minus) {
    return [&rotation, &op, size, minus](std::vector<Amplitude>& v) {
      if (op.grows) v.resize(size, Amplitude{0, 0});
      rotation.apply(v, minus);
    };
  };
  const std::size_t count = branches_.size();
  for (std::size_t b = 0; b < count; ++b) {
    poll_before(b, size);
    Branch& branch = branches_[b];
    // The shots whose frame turns this T into T† (or T† into T), and whether some are not.
    std::uint64_t some = 0, rest = 0;
    for (std::size_t k = 0; k < words_; ++k) {
      minus_[k] = branch.shots[k] & flips[k];
      some |= minus_[k];
      rest |= branch.shots[k] & ~flips[k];
    }
    if (some != 0 && rest != 0) {
      Branch other{branch.node, copy_of(branch.phi), minus_};
      for (std::size_t k = 0; k < words_; ++k) branch.shots[k] &= ~minus_[k];
      advance(other, !op.dagger, turn(!op.dagger));
      advance(branch, op.dagger, turn(op.dagger));
      branches_.push_back(std::move(other));  // invalidates `branch`
      continue;
    }
    const bool minus = (some != 0) != op.dagger;
    advance(branch, minus, turn(minus));
  }
}

void Branches::reduce(const CoreReduction& reduction) {
  for (std::size_t b = 0; b < branches_.size(); ++b) {
    poll_before(b, branches_[b].vector().size());
    advance(branches_[b], 0, [&](std::vector<Amplitude>& v) { apply_reduction(v, reduction, scratch_); });
  }
}

void Branches::measure(const ShotProgram::Op& op, pelmar::ChaChaRng& rng, PauliFrames& frames, std::uint64_t* reference) {
  std::fill(reference, reference + words_, op.reference_flip ? ~std::uint64_t{0} : 0);
  std::vector<Branch> next;
  next.reserve(branches_.size() * 2);
  for (std::size_t b = 0; b < branches_.size(); ++b) {
    Branch& branch = branches_[b];
    poll_before(b, branch.vector().size());
    const auto [one, all] = branch.node ? branch.node->weights(op.core_bit) : weight_of_one(branch.phi, op.core_bit);
    const double p1 = one / all;
    Branch ones{branch.node, {}, std::vector<std::uint64_t>(words_, 0)};
    for (std::size_t k = 0; k < words_; ++k)
      for (std::uint64_t w = branch.shots[k]; w; w &= w - 1) {
        const std::uint64_t bit = w & (~w + 1);
        if (p1 >= 1.0 || (p1 > 0.0 && rng.uniform() < p1)) ones.shots[k] |= bit;
      }
    for (std::size_t k = 0; k < words_; ++k) {
      branch.shots[k] &= ~ones.shots[k];
      reference[k] ^= ones.shots[k];
    }
    const auto onto = [&](bool y, double weight) {
      return [this, &op, y, weight](std::vector<Amplitude>& v) {
        collapse(v, op.core_bit, y, weight, scratch_);
        v.swap(scratch_);
      };
    };
    const bool zeros = any(branch.shots);
    if (any(ones.shots)) {
      if (ones.node) {
        advance(ones, 1, onto(true, one));
      } else {
        ones.phi = collapse(branch.phi, op.core_bit, true, one);
      }
      frames.multiply(op.correction, ones.shots.data());
      next.push_back(std::move(ones));
    }
    if (zeros) {
      advance(branch, 0, onto(false, all - one));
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
