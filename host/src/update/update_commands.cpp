/*
 * Exposes the updater to the console as four asynchronous commands. Checking and installing run on
 * worker threads, which hand their replies and progress events to host_.post instead of delivering
 * them directly; restarting and reporting a healthy start are handled in the calling thread. The
 * workers use this object, the updater and the host, so all three must outlive them, and the
 * destructor waits for that.
 */
#include "update/update_commands.hpp"

#include <nlohmann/json.hpp>

#include <memory>

#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace corvane::update {

namespace {

constexpr const char* kCheck = "update.check";
constexpr const char* kDownloadAndInstall = "update.downloadAndInstall";
constexpr const char* kRestart = "update.restart";
constexpr const char* kStarted = "update.started";

CommandResult refused(std::string text) { return CommandResult{false, {}, std::move(text)}; }

std::string event_json(const nlohmann::json& value) { return value.dump(); }

}  // namespace

UpdateCommands::UpdateCommands(Updater& updater, CommandHost& host, StartConfirmation* confirmation)
    : updater_(updater), host_(host), confirmation_(confirmation) {}

// The list is swapped out so that the joins happen without the mutex. A download in progress holds
// up destruction until it ends; destroying a thread that was not joined would terminate the
// program.
UpdateCommands::~UpdateCommands() {
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.thread.join();
}

// The handlers keep a bare this, so unregister_commands has to run before the object is destroyed.
void UpdateCommands::register_commands() {
  register_async_command(kCheck, [this](const std::string& args, CommandReply reply) { check(args, std::move(reply)); });
  register_async_command(kDownloadAndInstall,
                         [this](const std::string& args, CommandReply reply) { download_and_install(args, std::move(reply)); });
  register_async_command(kRestart, [this](const std::string& args, CommandReply reply) { restart(args, std::move(reply)); });
  register_async_command(kStarted, [this](const std::string& args, CommandReply reply) { started(args, std::move(reply)); });
}

void UpdateCommands::unregister_commands() {
  for (const char* name : {kCheck, kDownloadAndInstall, kRestart, kStarted}) unregister_async_command(name);
}

// The work must catch its own exceptions, since one that leaves a std::thread terminates the
// program.
template <typename Work>
void UpdateCommands::run_in_background(Work work) {
  std::lock_guard lock(mutex_);
  // Finished workers are joined here, so the list stays as short as the work in flight.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  // Shared between the thread and its list entry, so it stays put when the vector moves its
  // entries. It is set as the thread's last act, so joining a worker marked done hardly waits.
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back(Worker{std::thread([work = std::move(work), done]() mutable {
                              work();
                              done->store(true);
                            }),
                            done});
}

void UpdateCommands::check(const std::string&, CommandReply reply) {
  run_in_background([this, reply = std::move(reply)]() mutable {
    CommandResult answer;
    try {
      const CheckResult result = updater_.check();
      answer = result.ok ? CommandResult{true, offer_json(result.offer), {}} : refused(result.error);
    } catch (const std::exception& e) {
      answer = refused(std::string("the update check failed: ") + e.what());
    }
    host_.post([reply = std::move(reply), answer] { reply(answer); });
  });
}

void UpdateCommands::download_and_install(const std::string& args_json, CommandReply reply) {
  const auto args = nlohmann::json::parse(args_json, nullptr, false);
  // find is called only on an object; everything else takes end() and is refused below, before a
  // thread is started.
  const auto handle = args.is_object() ? args.find("handle") : args.end();
  if (!args.is_object() || handle == args.end() || !handle->is_string() || handle->get_ref<const std::string&>().empty()) {
    reply(refused("the update to install is not named: {\"handle\": \"...\"} is needed"));
    return;
  }
  // The handle is copied out as a string because the parsed arguments are gone once this function
  // returns.
  run_in_background([this, handle = handle->get<std::string>(), reply = std::move(reply)]() mutable {
    // The payload is turned into text on the worker, so the posted call owns all it needs. A chunk
    // of 4096 arrives as {"chunkLength":4096,"event":"progress"}: the size of that chunk, not a
    // running total.
    const auto emit = [this](nlohmann::json payload) {
      host_.post([this, text = event_json(payload)] { host_.emit(kProgressChannel, text); });
    };
    // These callbacks refer to locals of this worker, so they may be called only until
    // download_and_install returns.
    ProgressEvents events;
    events.start = [&](std::optional<std::uint64_t> length) {
      emit({{"event", "start"}, {"contentLength", length ? nlohmann::json(*length) : nlohmann::json(nullptr)}});
    };
    events.progress = [&](std::size_t chunk) { emit({{"event", "progress"}, {"chunkLength", chunk}}); };
    events.finish = [&] { emit({{"event", "finish"}}); };
    CommandResult answer;
    try {
      const UpdateResult result = updater_.download_and_install(handle, events);
      answer = result.ok ? CommandResult{true, R"({"installed":true})", {}} : refused(result.error);
    } catch (const std::exception& e) {
      answer = refused(std::string("the update failed: ") + e.what());
    }
    host_.post([reply = std::move(reply), answer] { reply(answer); });
  });
}

void UpdateCommands::restart(const std::string&, CommandReply reply) {
  // This process becomes the new program; a watcher running this version's code puts the previous
  // version back should the new one end before it confirms its start (it may not start at all).
  pid_t watcher = -1;
  // The watcher has to be started first, because a successful restart does not come back here.
  // Without a trial root there is none, and a failed spawn is reported but does not stop the
  // restart.
  if (const auto root = updater_.trial_root()) {
    watcher = spawn_trial_watcher(*root, ::getpid());
    if (watcher < 0) std::fprintf(stderr, "Corvane: the new version's first start cannot be watched\n");
  }
  // The watcher's pid is also its process group, so the negative number reaches the detached
  // child, whose parent has already exited.
  host_.restart({updater_.program().string()}, [watcher, reply = std::move(reply)](CommandResult result) {
    // Still this version: there is no trial to watch; the next start begins it.
    if (watcher > 0) ::kill(-watcher, SIGTERM);
    reply(std::move(result));
  });
}

// Without a confirmation object the reply has the same shape as confirm gives when there is
// nothing to report, so the console needs no special case.
void UpdateCommands::started(const std::string&, CommandReply reply) {
  const std::string answer = confirmation_ != nullptr ? confirmation_->confirm(std::chrono::steady_clock::now())
                                                      : R"({"rolledBack":null,"trial":"none"})";
  reply(CommandResult{true, answer, {}});
}

}  // namespace corvane::update
