#pragma once
// The scripts the native side makes for the page: the injected page object, the guard that keeps
// it to the app origin, and the script that delivers one event.

#include <cstddef>
#include <string>
#include <string_view>

#include "shell/app_config.hpp"

namespace kelp::shell {

// Name of the script message handler the page posts to (window.webkit.messageHandlers.<name>).
inline constexpr std::string_view MESSAGE_HANDLER_NAME = "ipc";

// How the page object hands a message to the native side: as a structured value (WebKitGTK), or
// as JSON text both ways (WKWebView's reply handler).
enum class BridgeTransport { structured, json_text };

// The document-start script defining the frozen window.__KELP_IPC__ object.
std::string bridge_script(std::string_view key,
                          BridgeTransport transport = BridgeTransport::structured);

// `script`, made to do nothing in any document but a top frame of the app origin (in the page's
// own terms, the rule of may_use_bridge), for engines whose user scripts have no allow-list.
std::string app_origin_only(const AppConfig& config, std::string_view script);

// A script that delivers one event to the page's sink, with the payload exactly as given (its
// key order kept). Empty when payload_json is not JSON, so that nothing but data is evaluated.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace kelp::shell
