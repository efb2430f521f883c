/*
 * Runs the secret commands against a store, away from the main thread. A registered command only
 * queues a job under the mutex; the worker takes jobs from the front, runs each with the lock
 * released, and posts the answer to the host, which calls the reply on the main thread. The
 * registered functions hold a pointer to this object, so unregister_commands() must come before
 * its destruction.
 */
#include "commands/secret_commands.hpp"

#include <string>
#include <utility>

namespace corvane {

namespace {

constexpr const char* kCommands[] = {"secret.get", "secret.set", "secret.delete"};

CommandResult answer(const nlohmann::json& value) { return CommandResult{true, value.dump(), {}}; }

// The texts below name what was wrong with the value, never the value itself.
std::optional<std::string> bad_value(const nlohmann::json& args) {
  // find() is used only on an object; the next line tests the type first, so the iterator matters
  // only then.
  const auto value = args.is_object() ? args.find("value") : args.end();
  if (!args.is_object() || value == args.end() || !value->is_string())
    return "secret.set needs the arguments {\"value\": text}";
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty()) return "secret.set needs a non-empty value";
  if (text.size() > kSecretValueLimit)
    return "secret.set value is longer than " + std::to_string(kSecretValueLimit) + " bytes";
  // The store takes C strings; a NUL would silently cut the key short.
  if (text.find('\0') != std::string::npos) return "secret.set value must not contain NUL characters";
  return std::nullopt;
}

}  // namespace

std::optional<CommandResult> secret_command(SecretStore& store, std::string_view name, const nlohmann::json& args) {
  if (name == "secret.get") {
    if (!args.is_null()) return command_refused("secret.get takes no arguments");
    SecretLookup found = store.get();
    if (!found.ok) return command_refused(std::move(found.error));
    return answer({{"value", found.value ? nlohmann::json(*found.value) : nlohmann::json(nullptr)}});
  }
  if (name == "secret.set") {
    if (auto problem = bad_value(args)) return command_refused(std::move(*problem));
    SecretOutcome stored = store.set(args.at("value").get_ref<const std::string&>());
    if (!stored.ok) return command_refused(std::move(stored.error));
    if (!stored.kept_in.empty()) return answer({{"stored", true}, {"file", stored.kept_in}});
    return answer({{"stored", true}});
  }
  if (name == "secret.delete") {
    if (!args.is_null()) return command_refused("secret.delete takes no arguments");
    SecretOutcome removed = store.remove();
    if (!removed.ok) return command_refused(std::move(removed.error));
    return answer({{"deleted", true}});
  }
  return std::nullopt;
}

SecretCommands::SecretCommands(SecretStore& store, CommandHost& host)
    : store_(store), host_(host), worker_([this] { run(); }) {}

SecretCommands::~SecretCommands() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so the worker cannot miss the change between testing its condition and
    // going to sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void SecretCommands::register_commands() {
  for (const char* name : kCommands) {
    // `name` points to a string literal, so the captured pointer stays valid for as long as the
    // function is registered.
    register_async_command(name, [this, name](const std::string& args_json, CommandReply reply) {
      {
        std::lock_guard lock(mutex_);
        jobs_.push_back(Job{name, args_json, std::move(reply)});
      }
      wake_.notify_one();
    });
  }
}

void SecretCommands::unregister_commands() {
  for (const char* name : kCommands) unregister_async_command(name);
}

void SecretCommands::run() {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Tested before the queue is read, so stopping wins over jobs that still wait; their replies
      // are not called.
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    const auto args = nlohmann::json::parse(job.args_json, nullptr, false);
    // Text that does not parse is refused before the store is touched.
    std::optional<CommandResult> result =
        args.is_discarded() ? command_refused("invalid command message") : secret_command(store_, job.name, args);
    if (!result) result = command_refused("unknown command: " + job.name);
    // The task owns the reply and the answer, so it needs nothing from the worker when it runs.
    // Posted tasks keep their order, so answers come back in the order the jobs were queued.
    host_.post([reply = std::move(job.reply), answer = std::move(*result)]() mutable { reply(std::move(answer)); });
  }
}

}  // namespace corvane
