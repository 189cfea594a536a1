// The WebKitGTK backend: one window with the page, the app scheme and the bridge's transport.
#include <gdk/gdkkeysyms.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "core/c_handle.hpp"
#include "shell/app_core.hpp"
#include "shell/backend.hpp"
#include "shell/bridge.hpp"
#include "shell/icon.hpp"
#include "shell/page_origin.hpp"
#include "shell/page_scripts.hpp"

namespace kelp::shell {
namespace {

template <class T>
using GObjectRef = CHandle<T, g_object_unref>;
using ScriptReplyRef = CHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using GCharRef = CHandle<gchar, g_free>;
using GBytesRef = CHandle<GBytes, g_bytes_unref>;
using GErrorRef = CHandle<GError, g_error_free>;
using SoupHeadersRef = CHandle<SoupMessageHeaders, soup_message_headers_unref>;
using UserScriptRef = CHandle<WebKitUserScript, webkit_user_script_unref>;
#ifdef KELP_SHELL_AUTOMATION
using AppInfoRef = CHandle<WebKitApplicationInfo, webkit_application_info_unref>;
#endif

}  // namespace

class App final : public AppCore {
 public:
  App(Builder builder, AppConfig config, std::string key)
      : AppCore(std::move(builder), std::move(config), std::move(key)) {}

  Result<void> create();
  void run();
  // After the loop: hides the window, runs the exit hook on a thread of its own while the loop
  // goes on delivering to the page, and returns when the hook has.
  void finish();

  void minimize() override { gtk_window_iconify(GTK_WINDOW(window_)); }
  void close() override {
    // After the reply has gone out; closing destroys the view that carries it.
    g_idle_add(
        [](gpointer data) {
          auto* app = static_cast<App*>(data);
          if (app->window_) gtk_window_close(GTK_WINDOW(app->window_));
          return G_SOURCE_REMOVE;
        },
        this);
  }
  void start_dragging() override {
    if (!press_) return;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_->button),
                               static_cast<gint>(press_->x_root), static_cast<gint>(press_->y_root),
                               press_->time);
  }

  void run_on_main(std::function<void()> task) override {
    // At once when already on the main thread, as a reply to a synchronous request should be.
    auto* job = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_job, job, nullptr);
  }
  void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    // g_timeout_add attaches to the main context from any thread and wakes it.
    auto* job = new std::function<void()>(std::move(task));
    g_timeout_add(static_cast<guint>(delay.count()), run_job, job);
  }
  // Whether the window and its view still exist; sources already queued may run after it went.
  bool page_alive() const override { return view_ != nullptr; }
  void evaluate(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

 private:
  struct Press {
    guint button;
    gdouble x_root;
    gdouble y_root;
    guint32 time;
  };

  static gboolean run_job(gpointer data) {
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
    (*job)();
    return G_SOURCE_REMOVE;
  }

  void create_context();
  void create_view();
  void create_window();
  // The view's pieces: what the engine may do, what the page may ask for, and which input
  // the window itself takes (drag presses, zoom keys and wheel, the close keys).
  static GObjectRef<WebKitSettings> view_settings();
  void lock_down_view();
  void connect_input();

  static void serve(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer);
#ifdef KELP_SHELL_AUTOMATION
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data);
#endif

  GObjectRef<WebKitWebContext> context_;
  GObjectRef<WebKitUserContentManager> content_;
  GtkWidget* window_ = nullptr;    // owned by GTK; destroyed when closed
  WebKitWebView* view_ = nullptr;  // owned by the window
  std::optional<Press> press_;
};

void App::serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<SchemeResponse> file;
  if (uri && path) file = answer_scheme_request(app->config_, app->csp_, uri, path);
  if (!file) {
    GErrorRef error(
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file at %s", path ? path : ""));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const auto size = static_cast<gint64>(file->body.size());
  auto* body = new std::string(std::move(file->body));
  GBytesRef bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  const std::string& content_type = file->content_type;
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // Once headers are given they are the response's whole header set, so the type goes in too.
  SoupHeadersRef headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  soup_message_headers_append(headers.get(), "Content-Type", content_type.c_str());
  if (file->content_security_policy) {
    soup_message_headers_append(headers.get(), "Content-Security-Policy",
                                file->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());  // takes it
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean App::on_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* app = static_cast<App*>(data);
  GCharRef json(jsc_value_to_json(value, 0));
  const char* uri = webkit_web_view_get_uri(app->view_);
  // The reply and the script context belong to the main thread; the channel answers there.
  struct Pending {
    ScriptReplyRef reply;
    GObjectRef<JSCContext> context;
  };
  auto pending =
      std::make_shared<Pending>(Pending{ScriptReplyRef(webkit_script_message_reply_ref(reply)),
                                        GObjectRef<JSCContext>(static_cast<JSCContext*>(
                                            g_object_ref(jsc_value_get_context(value))))});
  const auto answer = [pending](const std::string& answer) {
    GObjectRef<JSCValue> result(jsc_value_new_from_json(pending->context.get(), answer.c_str()));
    if (result) {
      webkit_script_message_reply_return_value(pending->reply.get(), result.get());
    } else {
      webkit_script_message_reply_return_error_message(pending->reply.get(), "malformed answer");
    }
  };
  app->deliver(uri ? uri : "", json ? json.get() : "", answer);
  return TRUE;
}

gboolean App::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer data) {
  auto* app = static_cast<App*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && may_navigate(app->config_, uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean App::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  // A window move needs the press that started it; the page asks for the move only after it.
  static_cast<App*>(data)->press_ = Press{event->button, event->x_root, event->y_root, event->time};
  return FALSE;
}

gboolean App::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  // Ctrl+W and Ctrl+Q close the window, as they do in other programs here; the close then goes
  // the way the title bar's button goes.
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (modifiers == GDK_CONTROL_MASK && (key == GDK_KEY_w || key == GDK_KEY_q)) {
    if (auto* app = static_cast<App*>(data); app->window_)
      gtk_window_close(GTK_WINDOW(app->window_));
    return TRUE;
  }
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean App::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) != 0;
}

#ifdef KELP_SHELL_AUTOMATION
void App::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                gpointer data) {
  auto* app = static_cast<App*>(data);
  const AppIdentity& identity = app->config_.identity;
  AppInfoRef info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), identity.product_name.c_str());
  webkit_application_info_set_version(info.get(), static_cast<guint64>(identity.version.major),
                                      static_cast<guint64>(identity.version.minor),
                                      static_cast<guint64>(identity.version.patch));
  webkit_automation_session_set_application_info(session, info.get());
  // The driver gets the one view there is; the page never opens another.
  g_signal_connect(
      session, "create-web-view",
      G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) { return static_cast<App*>(d)->view_; }),
      app);
}
#endif

void App::create_context() {
  // Ephemeral: the app keeps nothing on disk between runs, the web engine's data included.
  context_.reset(webkit_web_context_new_ephemeral());
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
#ifdef KELP_SHELL_AUTOMATION
  webkit_web_context_set_automation_allowed(context_.get(), TRUE);
  g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
#endif
  const char* scheme = config_.app_scheme.c_str();
  webkit_web_context_register_uri_scheme(context_.get(), scheme, serve, this, nullptr);
  // Secure and CORS-enabled so that module scripts load; never "local" (they would not).
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

  content_.reset(webkit_user_content_manager_new());
  const std::string allow = config_.app_scheme + "://" + config_.app_host + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  const std::string source = bridge_script(key_, BridgeTransport::structured);
  UserScriptRef script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                              allow_list, nullptr));
  webkit_user_content_manager_add_script(content_.get(), script.get());
  const std::string handler_name(MESSAGE_HANDLER_NAME);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_.get(), handler_name.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + handler_name;
  g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(on_message), this);
}

GObjectRef<WebKitSettings> App::view_settings() {
  GObjectRef<WebKitSettings> settings(webkit_settings_new());
  // One small page with no animation worth a layer: painting it without compositing starts
  // faster, keeps frames steady while an install keeps both cores busy, and needs about 60 MiB
  // less memory than the GL compositor, which here runs in software.
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_object_set(settings.get(), "enable-developer-extras", FALSE,
               "enable-back-forward-navigation-gestures", FALSE, "enable-page-cache", FALSE,
               "enable-fullscreen", FALSE, "javascript-can-open-windows-automatically", FALSE,
               nullptr);
  return settings;
}

void App::create_view() {
  GObjectRef<WebKitSettings> settings = view_settings();
#ifdef KELP_SHELL_AUTOMATION
  constexpr gboolean automated = TRUE;
#else
  constexpr gboolean automated = FALSE;
#endif
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", content_.get(),
      "settings", settings.get(), "is-controlled-by-automation", automated, nullptr));
  const std::uint32_t rgb = window_config_.background_rgb;
  const GdkRGBA background{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                           (rgb & 0xff) / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &background);
  lock_down_view();
  connect_input();
}

void App::lock_down_view() {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                     return static_cast<GtkWidget*>(nullptr);
                   }),
                   nullptr);
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) { return TRUE; }),
                   nullptr);
  g_signal_connect(view_, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(
      view_, "print",
      G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }), nullptr);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                  gpointer data) { static_cast<App*>(data)->web_process_ended(); }),
                   this);
  g_signal_connect(view_, "notify::zoom-level",
                   G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                     if (webkit_web_view_get_zoom_level(view) != 1.0)
                       webkit_web_view_set_zoom_level(view, 1.0);
                   }),
                   nullptr);
  // No file drops: the view is no drop target at all.
  gtk_drag_dest_unset(GTK_WIDGET(view_));
}

void App::connect_input() {
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  // A move is only ever started from the press that is still held.
  g_signal_connect(view_, "button-release-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer data) {
                     static_cast<App*>(data)->press_.reset();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(view_, "scroll-event", G_CALLBACK(on_scroll), nullptr);
}

void App::create_window() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, window_config_.title.c_str());
  gtk_window_set_default_size(window, window_config_.width, window_config_.height);
  gtk_widget_set_size_request(window_, window_config_.width, window_config_.height);
  gtk_window_set_resizable(window, window_config_.resizable);
  gtk_window_set_decorated(window, window_config_.decorations);
  if (window_config_.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(window, window_config_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, window_config_.skip_taskbar);

  const RgbaIcon& icon = config_.identity.icon;
  GBytesRef pixels(g_bytes_new_static(icon.data(), icon.size()));
  GObjectRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                         ICON_SIZE, ICON_SIZE, ICON_SIZE * 4));
  gtk_window_set_icon(window, pixbuf.get());

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* app = static_cast<App*>(data);
                     app->window_ = nullptr;
                     app->view_ = nullptr;
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   this);
}

Result<void> App::create() {
  create_context();
  create_view();
  create_window();
  start_bridge();
  return {};
}

void App::run() {
  webkit_web_view_load_uri(view_, window_config_.url.c_str());
  if (window_config_.visible) gtk_widget_show_all(window_);
  if (window_config_.focused) gtk_window_present(GTK_WINDOW(window_));
  // SIGTERM and SIGINT (a terminal's Ctrl-C) end the loop as a closed window does, so that a
  // running install stops and its copy tool, in a process group of its own, goes with it.
  for (const int signal_number : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        signal_number,
        +[](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  gtk_main();
  finish();
}

void App::finish() {
  // The window goes at once (a signal leaves it in place); the page behind it stays, so that a
  // stopped run's answer still reaches it while the run removes what it made.
  if (window_) {
    gtk_widget_hide(window_);
    gdk_display_flush(gdk_display_get_default());
  }
  std::atomic<bool> done{false};
  std::thread stopping;
  try {
    stopping = std::thread([this, &done] {
      before_exit();
      done = true;
      g_main_context_wakeup(nullptr);
    });
  } catch (const std::system_error&) {
    before_exit();  // no thread to be had: the hook runs here, the page hears nothing more
    return;
  }
  while (!done) g_main_context_iteration(nullptr, TRUE);
  stopping.join();
}

void AppDeleter::operator()(App* app) const noexcept { delete app; }

Result<AppHandle> build(Builder builder, AppConfig config) {
  if (!builder.key()) return pass_on(builder.key());
  std::string key = *builder.key();
  if (config.windows.empty()) return fail("the configuration lists no window");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  AppHandle app(new App(std::move(builder), std::move(config), std::move(key)));
  if (auto created = app->create(); !created) return pass_on(std::move(created));
  return app;
}

void run(App& app) { app.run(); }

}  // namespace kelp::shell
