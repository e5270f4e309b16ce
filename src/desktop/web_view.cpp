// The web view of the window: the embedded page served through the app's own
// URI scheme, the binding of window.go.main.Frontend, and the navigation
// lock-down (only the app's own pages load; web links open in the browser).
#include <webkit2/webkit2.h>

#include <glob.h>

#include <string>
#include <unordered_map>

#include "command/assets.h"
#include "desktop/gtk_host.h"
#include "localpath/localpath.h"
#include "platform/os.h"

namespace corvane::desktop {

namespace {

constexpr char kScheme[] = "corvane";
constexpr char kStartPage[] = "corvane://app/";
constexpr char kMessageChannel[] = "corvane";

// What the page may load and run: only its own files; no frames at all; the
// component library sets its theme in <style> elements at run time; images
// come from the page or from data: URLs of response bodies.
constexpr char kPagePolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; object-src 'none'; frame-src 'none'; child-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

constexpr char kNoPage[] =
    "<!doctype html><meta charset=utf-8><title>Corvane</title><p>웹 화면 파일이 없는 빌드입니다.</p>";

// The binding, put into the top frame before the page's own scripts run. A
// call answers [ok, text]; a failure rejects with the plain message text.
constexpr char kBindingScript[] =
    "(()=>{const channel=window.webkit.messageHandlers.corvane;"
    "const Call=(method,params)=>channel.postMessage([String(method),String(params)])"
    ".then(answer=>answer[0]?answer[1]:Promise.reject(answer[1]));"
    "Object.defineProperty(window,'go',{value:Object.freeze({main:Object.freeze({Frontend:Object.freeze({Call})})}),"
    "writable:false,configurable:false});})();";

template <typename F>
GCallback Callback(F* fn) {
  return reinterpret_cast<GCallback>(fn);
}

const std::unordered_map<std::string_view, std::string_view>& Assets() {
  static const auto* files = [] {
    auto* map = new std::unordered_map<std::string_view, std::string_view>();
    for (const command::EmbeddedFile& file : command::EmbeddedFiles()) map->emplace(file.name, file.data);
    return map;
  }();
  return *files;
}

const char* ContentType(std::string_view name) {
  static const std::pair<std::string_view, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"}, {".map", "application/json"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (name.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

void Respond(WebKitURISchemeRequest* request, std::string_view body, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, type);
  // These headers replace the response's own: the type is repeated here, or
  // the page's stylesheet goes without one and nosniff refuses it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Content-Security-Policy", kPagePolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Serves the embedded page; names that are no file (client-side routes)
// load the application, as the web service does.
void ServeAsset(WebKitURISchemeRequest* request, gpointer) {
  const auto& files = Assets();
  if (files.empty()) return Respond(request, kNoPage, "text/html; charset=utf-8");
  std::string name = localpath::Clean(std::string("/") + webkit_uri_scheme_request_get_path(request)).substr(1);
  auto it = files.find(name.empty() ? "index.html" : name);
  if (it == files.end()) it = files.find("index.html");
  if (it == files.end()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  Respond(request, it->second, ContentType(it->first));
}

bool IsOwnPage(const char* uri) { return uri && g_str_has_prefix(uri, "corvane://app/"); }
bool IsWebLink(const char* uri) { return uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://")); }

gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* host = static_cast<GtkHost*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  auto* navigation = reinterpret_cast<WebKitNavigationPolicyDecision*>(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && IsOwnPage(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the window: other origins, new windows,
  // frames of other pages and dropped files. A web link the user followed
  // opens in the system browser.
  if (IsWebLink(uri) && webkit_navigation_action_is_user_gesture(action)) host->OpenInBrowser(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open and target=_blank never make a second view.
GtkWidget* RefuseNewView(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

std::string TakeString(char* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

gboolean OnMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* host = static_cast<GtkHost*>(data);
  if (!jsc_value_is_array(value)) {
    webkit_script_message_reply_return_error_message(reply, "잘못된 호출입니다");
    return TRUE;
  }
  std::string method = TakeString(jsc_value_to_string(jsc_value_object_get_property_at_index(value, 0)));
  std::string params = TakeString(jsc_value_to_string(jsc_value_object_get_property_at_index(value, 1)));
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  host->OnPageCall(std::move(method), std::move(params), [js, reply](base::Result<std::string> answer) {
    const std::string& text = answer ? *answer : answer.error().message;
    JSCValue* result =
        jsc_value_new_array(js, G_TYPE_BOOLEAN, answer ? TRUE : FALSE, G_TYPE_STRING, text.c_str(), G_TYPE_NONE);
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
  return TRUE;
}

WebKitSettings* PageSettings(const WindowOptions& options) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, options.test_mode == TestMode::kOn);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (!HasRenderNode()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // The page draws forms and text: it plays no media and uses no 3D, sound
  // or cameras.
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  return settings;
}

}  // namespace

// Without a render node, accelerated compositing would run on Mesa's software
// rasterizer: slower than WebKit's own painting and about 85 MiB more per
// window.
bool HasRenderNode() {
  glob_t found{};
  bool any = ::glob("/dev/dri/renderD*", GLOB_NOSORT, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

WebKitWebView* CreateWebView(GtkHost& host, const WindowOptions& options, WebKitWebContext** context_out) {
  // Web storage and caches belong to the private data folder, like the rest
  // of the program's state.
  std::string base = options.private_root + "/web-view";
  std::string data_dir = base + "/data";
  std::string cache_dir = base + "/cache";
  (void)platform::MakeFolders(data_dir, 0700);
  (void)platform::MakeFolders(cache_dir, 0700);
  WebKitWebsiteDataManager* manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(), "base-cache-directory",
      cache_dir.c_str(), nullptr));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // One page from memory: no page or resource cache is worth its footprint.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme, ServeAsset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* binding =
      webkit_user_script_new(kBindingScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, binding);
  webkit_user_script_unref(binding);
  g_signal_connect(content, "script-message-with-reply-received::corvane", Callback(OnMessage), &host);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageChannel, nullptr);

  WebKitSettings* settings = PageSettings(options);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", Callback(DecidePolicy), &host);
  g_signal_connect(view, "create", Callback(RefuseNewView), &host);
  webkit_web_view_load_uri(view, kStartPage);
  *context_out = context;
  return view;
}

}  // namespace corvane::desktop
