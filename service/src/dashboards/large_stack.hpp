#pragma once

#include <functional>

namespace corvane::service {

// Runs fn on a thread of its own with a large stack, and waits for it. gumbo frees its tree
// recursively, so a hostile page of deeply nested elements would overflow an ordinary thread's
// stack; the stack is only reserved address space until it is used. Exceptions come back here.
void run_on_large_stack(const std::function<void()>& fn);

}  // namespace corvane::service
