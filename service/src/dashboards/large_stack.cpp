/*
 * Runs a callable on a joined pthread with a stack of kStackBytes and carries an exception back
 * through a Job on the caller's stack.
 */
#include "dashboards/large_stack.hpp"

#include <pthread.h>

#include <exception>
#include <stdexcept>

namespace corvane::service {
namespace {

constexpr std::size_t kStackBytes = 64UL * 1024 * 1024;

struct Job {
  const std::function<void()>* fn;
  std::exception_ptr error;
};

void* run(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    (*job->fn)();
  } catch (...) {
    // An exception leaving a thread's start function would end the whole process, so it is stored
    // for the caller.
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

void run_on_large_stack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) throw std::runtime_error("cannot prepare a parser thread");
  pthread_attr_setstacksize(&attr, kStackBytes);
  Job job{&fn, nullptr};
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, run, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start a parser thread");
  // The thread writes to job through a pointer, so job may be read, or go out of scope, only after
  // the join.
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace corvane::service
