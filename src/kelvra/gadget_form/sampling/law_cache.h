#pragma once
/// The outcome laws (factored_law.h) and active cores (active_core/active_core.h) a state's
/// sampling calls built, kept while the state is unchanged: a law depends only on the gadget form and the list of qubits, so a second call on the
/// same list skips the elimination. The owner clears it whenever its gadget form changes. Copies
/// share the laws (they are never modified); lookups and stores lock, so const calls on one state
/// from several threads stay safe.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kelvra/gadget_form/active_core/active_core.h"
#include "kelvra/gadget_form/sampling/factored_law.h"

namespace kelvra {

class LawCache {
 public:
  LawCache() = default;
  LawCache(const LawCache& other) : entries_(other.snapshot()) {}
  LawCache& operator=(const LawCache& other) {
    auto entries = other.snapshot();
    std::lock_guard lock(mutex_);
    entries_ = std::move(entries);
    return *this;
  }
  /// A moved-from state is being replaced or destroyed: the laws move without locking.
  LawCache(LawCache&& other) noexcept : entries_(std::move(other.entries_)) {}
  LawCache& operator=(LawCache&& other) noexcept {
    if (this != &other) entries_ = std::move(other.entries_);
    return *this;
  }

  /// The law of `qubits` for `form`: the kept one, or a new one within `budget`, kept. Null when
  /// the law cannot be had (FactoredLaw::of gave none).
  std::shared_ptr<const FactoredLaw> law(const GadgetForm& form, std::span<const std::size_t> qubits,
                                        LawBudget budget = {}) const {
    {
      std::lock_guard lock(mutex_);
      for (const Entry& e : entries_)
        if (e.law && std::equal(e.qubits.begin(), e.qubits.end(), qubits.begin(), qubits.end())) return e.law;
    }
    auto made = FactoredLaw::of(form, qubits, budget);
    if (!made) return nullptr;
    auto law = std::make_shared<const FactoredLaw>(std::move(*made).joined(form, qubits, budget));
    std::lock_guard lock(mutex_);
    if (entries_.size() == kEntries) entries_.erase(entries_.begin());
    entries_.push_back({std::vector<std::size_t>(qubits.begin(), qubits.end()), law, nullptr});
    return law;
  }
  /// The run core kept for `qubits`, or null; and keeping one (it replaces the oldest entry).
  std::shared_ptr<const ActiveCore> core(std::span<const std::size_t> qubits) const {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_)
      if (e.core && std::equal(e.qubits.begin(), e.qubits.end(), qubits.begin(), qubits.end())) return e.core;
    return nullptr;
  }
  void keep(std::span<const std::size_t> qubits, std::shared_ptr<const ActiveCore> core) const {
    std::lock_guard lock(mutex_);
    if (entries_.size() == kEntries) entries_.erase(entries_.begin());
    entries_.push_back({std::vector<std::size_t>(qubits.begin(), qubits.end()), nullptr, std::move(core)});
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  struct Entry {
    std::vector<std::size_t> qubits;
    std::shared_ptr<const FactoredLaw> law;
    std::shared_ptr<const ActiveCore> core;
  };
  /// A few lists (a table's and a count's order, say) are kept; the oldest goes first.
  static constexpr std::size_t kEntries = 4;
  std::vector<Entry> snapshot() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  mutable std::mutex mutex_;
  mutable std::vector<Entry> entries_;
};

}  // namespace kelvra
