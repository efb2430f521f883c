// The window shell on GTK 3 and WebKitGTK (webkit2gtk-4.1).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/async_commands.hpp"
#include "commands/command_channel.hpp"
#include "settings.hpp"
#include "window/gtk_save_dialog.hpp"
#include "window/navigation_policy.hpp"
#include "window/page_bridge.hpp"
#include "window/window_shell.hpp"

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or newer is needed for script message handlers with replies"
#endif

namespace corvane::window {

namespace {

// A missing or non-string property gives an empty string, so a message without a proper origin is
// dispatched with an empty one. The property value and the text made from it are owned here and
// both released.
std::string string_property(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return {};
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (jsc_value_is_string(value)) {
    gchar* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  g_object_unref(value);
  return text;
}

// Hands the page's message to the command dispatcher and answers the page's promise through the
// callback. A message that cannot be turned into JSON is passed on as empty text. TRUE tells
// WebKit that the reply is taken care of, even when it comes later.
gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  gchar* json = jsc_value_to_json(message, 0);
  const std::string message_json = json != nullptr ? json : "";
  g_free(json);
  // Kept until the command answers, which may be after this handler has returned.
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  // WebKit drops its own reference to the reply when the handler returns. This one and the
  // context's are released at the end of the callback, so the callback has to run exactly once:
  // never would leak both, twice would release them too often.
  webkit_script_message_reply_ref(reply);
  dispatch_command(string_property(message, "origin"), message_json, [context, reply](const CommandResult& result) {
    if (result.ok) {
      JSCValue* value = jsc_value_new_from_json(context, result.value_json.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, result.error.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
  return TRUE;
}

void add_script(WebKitUserContentManager* manager, const char* source, const char* world) {
  // Host-level filter only: the scripts themselves check the full origin, port and page. Frames
  // never get them, not even a frame of the console's own page.
  static const gchar* const allow[] = {"http://127.0.0.1/*", nullptr};
  WebKitUserScript* script =
      world == nullptr
          ? webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr)
          : webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

class GtkWindowShell final : public WindowShell, public CommandHost {
 public:
  GtkWindowShell() = default;
  GtkWindowShell(const GtkWindowShell&) = delete;
  GtkWindowShell& operator=(const GtkWindowShell&) = delete;

  bool connect_display() override {
    const auto set = [](const char* name) {
      const auto v = environment_value(name);
      return v && !v->empty();
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return false;
    g_set_prgname(kApplicationId);
    g_set_application_name("Corvane");
    if (gtk_init_check(nullptr, nullptr) != FALSE) return true;
    // A display is named but does not answer (gone, refused, full): say which, since the program
    // then runs without a window.
    const auto named = set("WAYLAND_DISPLAY") ? environment_value("WAYLAND_DISPLAY") : environment_value("DISPLAY");
    std::fprintf(stderr, "Corvane cannot open the display %s.\n", named ? named->c_str() : "");
    return false;
  }

  void open(const WindowOptions& options) override {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options.data_folder.c_str(), "base-cache-directory", options.cache_folder.c_str(),
        nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, kBridgeWorld);
    g_signal_connect(content, "script-message-with-reply-received::corvane", G_CALLBACK(on_command), nullptr);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kCloseProgressHandler, kBridgeWorld);
    g_signal_connect(content, "script-message-received::corvaneCloseProgress",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer self) {
                       static_cast<GtkWindowShell*>(self)->page_took_a_key();
                     }),
                     this);
    add_script(content, kBridgeWorldScript, kBridgeWorld);
    add_script(content, kBridgePageScript, nullptr);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "default-content-security-policy", kContentSecurityPolicy,
                                              nullptr));
    g_object_unref(context);
    g_object_unref(content);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
    GdkGeometry limits{};
    limits.min_width = options.min_width;
    limits.min_height = options.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_widget_set_size_request(GTK_WIDGET(view), options.min_width, options.min_height);
    if (options.icon) gtk_window_set_icon_from_file(GTK_WINDOW(window), options.icon->c_str(), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // The title bar's close, the desktop's close request and Alt+F4 all come here.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkWindowShell*>(self)->request_close();
                       return TRUE;
                     }),
                     this);
    // Key presses are counted as they come from the display, before GTK dispatches them. A key the
    // page did not take comes back from WebKit straight into GTK's dispatch, so it is not counted
    // twice, and two real presses are never taken for one (as they could be by comparing events).
    gdk_event_handler_set(
        +[](GdkEvent* event, gpointer self) {
          static_cast<GtkWindowShell*>(self)->count_key_press(event);
          gtk_main_do_event(event);
        },
        this, nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkWindowShell*>(self)->keys_ = 0;
                     }),
                     this);
    // The view shows the console's pages only; links that leave them go to the desktop's browser.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    view_ = view;
    window_ = GTK_WINDOW(window);
    dialog_.set_parent(GTK_WINDOW(window));  // save dialogs are modal to this window

    webkit_web_view_load_uri(view, options.url.c_str());
    gtk_widget_show_all(window);
  }

  int run() override {
    gtk_main();
    return 0;
  }

  void request_close() override {
    if (closing_) return;
    closing_ = true;
    if (view_ == nullptr) {
      finish_close(attempt_);
      return;
    }
    close_asked_ = std::chrono::steady_clock::now();
    close_deadline_ = close_asked_ + kCloseWriteWait;
    arm_close_timer();
    // Asked from the next turn of the loop, after the display's pending events (a signal can come
    // in before the keys typed just before it), so the page sees the last Enter before it writes.
    // Same priority as those events: a busy loop cannot starve the request.
    g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer call) -> gboolean {
      static_cast<Attempt*>(call)->shell->ask_page_to_write(*static_cast<Attempt*>(call));
      return G_SOURCE_REMOVE;
    }, new Attempt{this, attempt_}, Attempt::drop);
  }

  void close_on_signals(std::initializer_list<int> signals) override {
    for (const int signal : signals) {
      // GLib runs this from the main loop and not inside the signal handler, so it may touch GTK.
      // The source stays installed, so a second SIGTERM during the wait is ignored like any
      // repeated request instead of killing the process mid-write.
      g_unix_signal_add(signal, +[](gpointer self) -> gboolean {
        static_cast<GtkWindowShell*>(self)->request_close();
        return G_SOURCE_CONTINUE;
      }, this);
    }
  }

  SaveDialog& save_dialog() override { return dialog_; }
  CommandHost& command_host() override { return *this; }

  // Any thread. One idle call runs everything queued so far, in order.
  void post(std::function<void()> task) override {
    // A non-empty queue means that an idle call is already on its way. Only the post that finds
    // the queue empty adds one: three posts before the loop turns give one idle call that runs
    // three tasks.
    bool first = false;
    {
      std::lock_guard lock(posted_mutex_);
      first = posted_.empty();
      posted_.push_back(std::move(task));
    }
    if (!first) return;
    g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer self) -> gboolean {
      static_cast<GtkWindowShell*>(self)->run_posted();
      return G_SOURCE_REMOVE;
    }, this, nullptr);
  }

  void emit(std::string_view channel, const std::string& payload_json) override {
    // Events sent before the window is built are dropped, not kept for later.
    if (view_ == nullptr) return;
    // The channel is quoted and escaped here, but the payload goes in as it stands and must
    // already be valid JSON. Channel "a" with payload {"n":1} gives
    // {"channel":"a","payload":{"n":1}}.
    const std::string detail = R"({"channel":)" + nlohmann::json(std::string(channel)).dump() + R"(,"payload":)" +
                               payload_json + "}";
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "detail", "s", detail.c_str());
    // The length -1 means that the script ends at its terminating zero. No callback is given, so a
    // page that fails to take the event goes unnoticed.
    webkit_web_view_call_async_javascript_function(view_, kHostEventScript, -1, g_variant_dict_end(&arguments),
                                                   kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
  }

  // The page stores what is pending, as on a close; then this process becomes the program again.
  void restart(std::vector<std::string> argv, CommandReply failed) override {
    // A refused restart is reported at once and leaves the running close and its state untouched.
    if (closing_ || argv.empty()) {
      failed(CommandResult{false, {}, closing_ ? "the window is already closing" : "no program to start"});
      return;
    }
    // Stored before the close is requested, because finish_close tells a restart from a plain
    // close only by this list being non-empty.
    restart_argv_ = std::move(argv);
    restart_failed_ = std::move(failed);
    request_close();
  }

 private:
  // One close (or restart) request: answers that come for an earlier, abandoned one are dropped.
  struct Attempt {
    GtkWindowShell* shell;
    // The value of attempt_ when the request was made; finish_close compares the two.
    unsigned number;
    void finish() const { shell->finish_close(number); }
    static void drop(gpointer call) { delete static_cast<Attempt*>(call); }
  };

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;  // responses: WebKit's own handling
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view address = uri != nullptr ? uri : "";
    const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    switch (decide_navigation(address, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, clicked)) {
      case Navigation::Show: webkit_policy_decision_use(decision); break;
      case Navigation::External:
        webkit_policy_decision_ignore(decision);
        static_cast<GtkWindowShell*>(self)->open_externally(address);
        break;
      case Navigation::Refuse:
        webkit_policy_decision_ignore(decision);
        std::fprintf(stderr, "Corvane: the window stays on the console; refused to open %.*s\n",
                     static_cast<int>(std::min<std::size_t>(address.size(), 200)), address.data());
        break;
    }
    return TRUE;
  }

  // window.open: never a second view; a web address goes to the desktop's browser.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view address = uri != nullptr ? uri : "";
    if (decide_navigation(address, true, false) == Navigation::External) {
      static_cast<GtkWindowShell*>(self)->open_externally(address);
    }
    return nullptr;
  }

  // The desktop's handler for the address (its browser, or the portal inside a sandbox).
  void open_externally(std::string_view address) {
    const std::string uri(address);
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(window_, uri.c_str(), GDK_CURRENT_TIME, &error)) {
      std::fprintf(stderr, "Corvane: cannot open %s in the desktop's browser: %s\n", uri.c_str(),
                   error != nullptr ? error->message : "unknown error");
      if (error != nullptr) g_error_free(error);
    }
  }

  // Takes the whole queue under the lock and runs it after letting go, so a task may itself call
  // post without a deadlock. Such a task finds the queue empty, adds a new idle call and runs on a
  // later turn.
  void run_posted() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(posted_mutex_);
      tasks.swap(posted_);
    }
    for (auto& task : tasks) task();
  }

  // Closes once the deadline has passed, unless the page's progress has moved it meanwhile.
  void arm_close_timer() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(close_deadline_ - std::chrono::steady_clock::now());
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<long long>(0, left.count())), +[](gpointer call) -> gboolean {
      const auto* attempt = static_cast<Attempt*>(call);
      GtkWindowShell* shell = attempt->shell;
      if (shell->closed_ || attempt->number != shell->attempt_) return G_SOURCE_REMOVE;
      if (std::chrono::steady_clock::now() < shell->close_deadline_) {
        shell->arm_close_timer();
        return G_SOURCE_REMOVE;
      }
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(shell->close_deadline_ - shell->close_asked_);
      std::fprintf(stderr, "Corvane: the console did not confirm its writes within %lld ms; closing anyway\n",
                   static_cast<long long>(waited.count()));
      attempt->finish();
      return G_SOURCE_REMOVE;
    }, new Attempt{this, attempt_}, Attempt::drop);
  }

  // The page was handed another of the keys typed before the close: it is alive and catching up, so
  // it gets the whole wait again from here (for the next key, then the write), within the longest.
  void page_took_a_key() {
    if (!closing_ || closed_) return;
    const auto latest = close_asked_ + kCloseLongestWait;
    close_deadline_ = std::min(latest, std::max(close_deadline_, std::chrono::steady_clock::now() + kCloseWriteWait));
  }

  // Presses on the console's window only: keys typed into a save dialog never reach the page.
  void count_key_press(const GdkEvent* event) {
    if (event->type != GDK_KEY_PRESS || window_ == nullptr || event->any.window == nullptr) return;
    if (gdk_window_get_toplevel(event->any.window) == gtk_widget_get_window(GTK_WIDGET(window_))) ++keys_;
  }

  void ask_page_to_write(const Attempt& attempt) {
    // The page stores what is pending, then answers; the window never waits longer than the limit.
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    keys_asked_ = keys_;
    g_variant_dict_insert(&arguments, "keys", "d", static_cast<double>(keys_));
    g_variant_dict_insert(&arguments, "wait", "d", static_cast<double>(kCloseKeysWait.count()));
    webkit_web_view_call_async_javascript_function(
        view_, kCloseWriteScript, -1, g_variant_dict_end(&arguments), kBridgeWorld, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer call) {
          std::unique_ptr<Attempt> asked(static_cast<Attempt*>(call));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value != nullptr) {
            asked->shell->report_missing_keys(value);
            g_object_unref(value);
          }
          if (error != nullptr) {
            std::fprintf(stderr, "Corvane: the console could not be asked to store its changes: %s\n", error->message);
            g_error_free(error);
          }
          asked->finish();
        },
        new Attempt{attempt});
  }

  // A write made before the page had every key typed before the close may lack the last of them.
  void report_missing_keys(JSCValue* answer) const {
    if (!jsc_value_is_object(answer)) return;
    JSCValue* seen = jsc_value_object_get_property(answer, "seen");
    const double handed = jsc_value_is_number(seen) ? jsc_value_to_double(seen) : 0;
    g_object_unref(seen);
    if (handed < static_cast<double>(keys_asked_)) {
      std::fprintf(stderr, "Corvane: the console stored its changes having been handed %.0f of the %lu key presses typed before the close\n",
                   handed, keys_asked_);
    }
  }

  // Runs its body once per attempt, whether the timer or the page comes first. The number matters
  // after a failed restart: attempt_ goes from 0 to 1, and if the timer of attempt 0 fires during
  // a newer close, it is dropped instead of cutting that close short.
  void finish_close(unsigned attempt) {
    if (closed_ || attempt != attempt_) return;
    closed_ = true;
    if (!restart_argv_.empty()) {
      exec_restart();
      return;
    }
    gtk_main_quit();
  }

  // Only returns when the program cannot be started: the window then goes on as before.
  void exec_restart() {
    // A successful exec replaces the process without flushing stdio, so buffered output would be
    // lost.
    std::fflush(nullptr);
    std::vector<char*> argv;
    // These pointers refer into restart_argv_, which must stay unchanged until execv returns.
    // execv wants a null at the end and takes the first entry as a path, without searching PATH.
    for (auto& arg : restart_argv_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    const std::string why = "the program could not be started again: " + restart_argv_.front() + ": " + std::strerror(errno);
    std::fprintf(stderr, "Corvane: %s\n", why.c_str());
    // Everything is reset before the callback runs, so it may ask for a close or another restart.
    // An argument list left behind would turn the next plain close into a restart.
    restart_argv_.clear();
    ++attempt_;
    closing_ = false;
    closed_ = false;
    // Moved out of the member first, so that a new restart requested by the callback can store its
    // own.
    if (auto failed = std::move(restart_failed_)) failed(CommandResult{false, {}, why});
  }

  GtkSaveDialog dialog_;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  unsigned long keys_ = 0;  // key presses on the window since the page was loaded
  unsigned long keys_asked_ = 0;  // of those, how many the page was asked to wait for
  std::chrono::steady_clock::time_point close_asked_{};
  std::chrono::steady_clock::time_point close_deadline_{};
  // Set from the request until a restart fails; closed_ follows once the wait is over. Like the
  // view and restart fields these have no lock and belong to the main thread.
  bool closing_ = false;
  bool closed_ = false;
  unsigned attempt_ = 0;
  std::vector<std::string> restart_argv_;
  CommandReply restart_failed_;
  // Guards posted_ alone, the queue that other threads write to.
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace

std::unique_ptr<WindowShell> make_window_shell() { return std::make_unique<GtkWindowShell>(); }

}  // namespace corvane::window
