/*
 * Changes signal and descriptor settings for the whole process, and words the web root line from
 * what StaticFiles holds.
 */
#include "server/process_setup.hpp"

#include <signal.h>
#include <sys/resource.h>

namespace corvane {

void prepare_process() {
  ::signal(SIGPIPE, SIG_IGN);
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    // Raising the soft limit to the hard one needs no privilege: 1024 of 4096 becomes 4096. If the
    // call fails, the old limit stays.
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

std::string web_root_line(const StaticFiles& files) {
  // An empty root must return here, because the last line dereferences it.
  if (!files.root()) {
    return "Corvane found no web root (a folder with index.html that only this user can change); "
           "every file request gets 404.";
  }
  return "Corvane serves the console from " + files.root()->string() + ".";
}

}  // namespace corvane
