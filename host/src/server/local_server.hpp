#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "endpoints/save_dialog.hpp"
#include "server/reply.hpp"
#include "server/static_files.hpp"

namespace corvane {

struct ServerContext {
  SaveDialogLink* dialogs = nullptr;
  // Looked up for every static request, so a web root created while running is used at once.
  std::function<WebRootPlaces()> web_root_places = current_web_root_places;
  // HOME as the process sees it; nothing when it is not set.
  std::function<std::optional<std::string>()> home = [] { return std::optional<std::string>(); };
};

// The reply to one complete request, or nothing when the connection must be closed without one.
std::optional<Reply> handle_request(std::string_view head, std::string_view body, const ServerContext& context);

struct BindResult {
  int fd = -1;
  std::string error;  // the system's text when fd < 0
};

// Binds and listens on 127.0.0.1:37175.
BindResult bind_listener();

// Starts the accept loop on a thread of its own; the thread is never joined. Ends the process
// with a message when no thread can be started.
void start_listener_thread(int listener, const ServerContext& context);

// One connection on its own thread: read, check, route, reply, close.
void handle_connection(int fd, const ServerContext& context);

}  // namespace corvane
