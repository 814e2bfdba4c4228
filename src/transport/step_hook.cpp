/*
 * Keeps one process-wide atomic step hook, null until set_step_hook stores one.
 */
#include "transport/step_hook.h"

namespace transport {
namespace detail {

std::atomic<step_hook> g_step_hook{nullptr};

}  // namespace detail

void set_step_hook(step_hook hook) {
  detail::g_step_hook.store(hook);
}

}  // namespace transport
