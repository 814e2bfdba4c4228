#pragma once

// The one way the code lets a test reach its outside effects (clocks, pauses, system calls,
// observers): a process-wide table of functions (or a single function, or a value), which holds
// the real ones unless a test has put others in for a scope. The code reads the table in use
// through Get() each time it needs it; nothing but Override changes it.
//
// A seam lives in a function-local static (a singleton made on first use). When the table is a
// literal type, declare it `static constinit` there: it is then built before anything runs and
// reading it costs one load, with no guard, which matters on the transport's hot paths.

#include <atomic>
#include <utility>

namespace os {

template <typename Table>
class Seam {
 public:
  constexpr explicit Seam(Table real) : real_(std::move(real)), current_(&real_) {}
  Seam(const Seam&) = delete;
  Seam& operator=(const Seam&) = delete;

  // The table in use. A pointer swapped whole: no thread ever sees half of a replaced table.
  const Table& Get() const { return *current_.load(std::memory_order_acquire); }
  const Table* operator->() const { return &Get(); }

  // `table` replaces the seam's until the end of the scope, for every thread; then what was in
  // use before comes back, however the scope ends. Scopes nest (last in, first out). The table
  // must outlive every call that read it during the scope.
  class Override {
   public:
    Override(Seam& seam, Table table)
        : seam_(seam),
          table_(std::move(table)),
          saved_(seam.current_.exchange(&table_, std::memory_order_acq_rel)) {}
    ~Override() { seam_.current_.store(saved_, std::memory_order_release); }
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;

   private:
    Seam& seam_;
    const Table table_;
    const Table* saved_;
  };

 private:
  const Table real_;
  std::atomic<const Table*> current_;
};

}  // namespace os
