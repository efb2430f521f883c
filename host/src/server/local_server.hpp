#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "endpoints/local_file.hpp"
#include "endpoints/save_dialog.hpp"
#include "server/reply.hpp"
#include "server/request_reader.hpp"
#include "server/static_files.hpp"
#include "settings.hpp"

namespace corvane {

struct ServerContext {
  SaveDialogLink* dialogs = nullptr;
  // The files kept for rewriting during this run; nothing: no file can be kept.
  KeptFiles* kept_files = nullptr;
  // The web root chosen at start; nothing serves every static request a 404.
  const StaticFiles* static_files = nullptr;
  // The installation's addresses; nothing means the built-in values.
  const Installation* installation = nullptr;
  // HOME as the process sees it; nothing when it is not set.
  std::function<std::optional<std::string>()> home = [] { return std::optional<std::string>(); };
};

// The reply to one complete request, or nothing when the connection must be closed without one.
// `client_waiting` tells a long handler (the save dialog) whether the client still waits.
std::optional<Reply> handle_request(std::string_view head, std::string_view body, const ServerContext& context,
                                    const ClientWaiting& client_waiting = [] { return true; });

// What the connection keeps of a request once its head is complete: nothing at all for another
// origin or host, the body only for the save endpoint (no other handler reads one).
RequestReader::BodyUse body_use_for_head(std::string_view head);

struct BindResult {
  int fd = -1;
  std::string error;  // the system's text when fd < 0
};

// Binds and listens on 127.0.0.1:37175.
BindResult bind_listener();

// Starts the accept loop on a thread of its own; the thread is never joined. Ends the process
// with a message when the listener thread cannot be started.
void start_listener_thread(int listener, const ServerContext& context);

// One connection on its own thread: read, check, route, reply, close. Takes the descriptor over;
// never throws.
void handle_connection(int fd, const ServerContext& context) noexcept;

}  // namespace corvane
