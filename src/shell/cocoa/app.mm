// The Cocoa backend: one borderless window holding a WKWebView, the app scheme served from
// memory, and the bridge's transport over a script message handler with reply (macOS 11).
// Everything else (message routing, grants, replies, the policy header, which navigations are
// allowed) is portable code shared with the GTK backend. Compiled with ARC.

#import <Cocoa/Cocoa.h>
#import <CoreGraphics/CoreGraphics.h>
#import <WebKit/WebKit.h>
#include <dispatch/dispatch.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "shell/app_core.hpp"
#include "shell/backend.hpp"
#include "shell/bridge.hpp"
#include "shell/icon.hpp"
#include "shell/page_origin.hpp"
#include "shell/page_scripts.hpp"

namespace kelp::shell {
class App;
}

// The window remembers the press of the primary button while it is held: AppKit starts a
// window move only from the mouse-down event that began it, and the page asks for the move
// after that event has gone through WebKit.
@interface KelpWindow : NSWindow
@property(nonatomic, strong, nullable) NSEvent* heldPress;
@end

// The view refuses the context menu and the zoom shortcuts; the page has no use for either.
@interface KelpWebView : WKWebView
@end

@interface KelpSchemeHandler : NSObject <WKURLSchemeHandler>
- (instancetype)initWithApp:(kelp::shell::App*)app;
@end

@interface KelpMessageHandler : NSObject <WKScriptMessageHandlerWithReply>
- (instancetype)initWithApp:(kelp::shell::App*)app;
@end

@interface KelpDelegate
    : NSObject <NSApplicationDelegate, NSWindowDelegate, WKNavigationDelegate, WKUIDelegate>
- (instancetype)initWithApp:(kelp::shell::App*)app;
// WebKit asks only from macOS 12 on, and the types it passes are that recent.
- (void)webView:(WKWebView*)webView
    requestMediaCapturePermissionForOrigin:(WKSecurityOrigin*)origin
                          initiatedByFrame:(WKFrameInfo*)frame
                                      type:(WKMediaCaptureType)type
                           decisionHandler:(void (^)(WKPermissionDecision decision))decisionHandler
    __attribute__((availability(macos, introduced = 12.0)));
@end

namespace kelp::shell {
namespace {

using ReplyBlock = void (^)(id _Nullable reply, NSString* _Nullable errorMessage);

// Never nil (Foundation collections raise on nil): bytes that are not UTF-8 become U+FFFD.
NSString* to_ns(std::string_view text) {
  const std::string utf8 = is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
  NSString* converted = [[NSString alloc] initWithBytes:utf8.data()
                                                 length:utf8.size()
                                               encoding:NSUTF8StringEncoding];
  return converted ? converted : @"";
}

std::string to_std(NSString* text) {
  const char* utf8 = text ? [text UTF8String] : nullptr;
  return utf8 ? std::string(utf8) : std::string();
}

NSColor* color_from_rgb(std::uint32_t rgb) {
  return [NSColor colorWithSRGBRed:((rgb >> 16) & 0xff) / 255.0
                             green:((rgb >> 8) & 0xff) / 255.0
                              blue:(rgb & 0xff) / 255.0
                             alpha:1.0];
}

// AppKit itself has no error path for a missing window server; without one, making the
// application object would fail later and less clearly.
bool window_server_reachable() {
  CFDictionaryRef session = CGSessionCopyCurrentDictionary();
  if (!session) return false;
  CFRelease(session);
  return true;
}

NSMenuItem* menu_item(NSString* title, SEL action, NSString* key,
                      NSEventModifierFlags modifiers = NSEventModifierFlagCommand,
                      id target = nil) {
  NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:title action:action keyEquivalent:key];
  [item setKeyEquivalentModifierMask:modifiers];
  [item setTarget:target];
  return item;
}

NSMenuItem* submenu_item(NSMenu* submenu) {
  NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:[submenu title]
                                                action:nullptr
                                         keyEquivalent:@""];
  [item setSubmenu:submenu];
  return item;
}

}  // namespace

class App final : public AppCore {
 public:
  App(Builder builder, AppConfig config, std::string key)
      : AppCore(std::move(builder), std::move(config), std::move(key)) {}

  void create();
  void open_window();
  void take_focus();
  void run();

  void minimize() override { [window_ miniaturize:nil]; }
  void close() override {
    // After the reply has gone out: the bridge queues it on the main queue right after this
    // call, so the close takes two hops to come behind it; closing takes the view that
    // carries the reply.
    dispatch_async_f(dispatch_get_main_queue(), this, [](void* data) {
      dispatch_async_f(dispatch_get_main_queue(), data, [](void* app) {
        @autoreleasepool {
          static_cast<App*>(app)->close_window();
        }
      });
    });
  }
  void start_dragging() override {
    NSEvent* press = [window_ heldPress];
    // A move is only ever started from the press that is still held.
    if (!press || ([NSEvent pressedMouseButtons] & 1) == 0) return;
    [window_ performWindowDragWithEvent:press];
  }

  void run_on_main(std::function<void()> task) override {
    // Always queued, also from the main thread: close() counts on the reply's place in the queue.
    dispatch_async_f(dispatch_get_main_queue(), new std::function<void()>(std::move(task)),
                     run_job);
  }
  void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    // Called from any thread; the main queue is serviced by the AppKit run loop.
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, static_cast<std::int64_t>(nanoseconds)),
                     dispatch_get_main_queue(), new std::function<void()>(std::move(task)),
                     run_job);
  }
  bool page_alive() const override { return alive(); }
  void evaluate(const std::string& script) override {
    [view_ evaluateJavaScript:to_ns(script) completionHandler:nil];
  }

  bool alive() const { return window_ != nil && !closed_; }

  void serve(id<WKURLSchemeTask> task);
  void receive(WKScriptMessage* message, ReplyBlock reply);
  bool may_load(WKNavigationAction* action) const {
    // A request for a new window has no target frame; the page never opens one.
    if ([action targetFrame] == nil) return false;
    return may_navigate(config_, to_std([[[action request] URL] absoluteString]));
  }
  void reveal_view() {
    [view_ setHidden:NO];
    // The keyboard reaches the page at once, without a click first.
    [window_ makeFirstResponder:view_];
  }
  void window_closing() {
    closed_ = true;
    // -run returns only after it has handled an event, so one is posted behind the stop.
    [NSApp stop:nil];
    NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                       location:NSZeroPoint
                                  modifierFlags:0
                                      timestamp:0
                                   windowNumber:0
                                        context:nil
                                        subtype:0
                                          data1:0
                                          data2:0];
    [NSApp postEvent:wake atStart:NO];
  }
  void close_window() {
    if (alive()) [window_ close];
  }
  // Off the screen at once, whatever a stopped run still has to remove.
  void hide_window() {
    if (window_ != nil) [window_ orderOut:nil];
  }
  // SIGTERM and SIGINT (a terminal's Ctrl-C) end the loop as a closed window does, so that a
  // running install stops, answers and removes what it made before the process ends.
  void stop_on_signals() {
    for (const int signal_number : {SIGTERM, SIGINT}) {
      ::signal(signal_number, SIG_IGN);  // the source sees it; the default would end us at once
      dispatch_source_t source =
          dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<uintptr_t>(signal_number),
                                 0, dispatch_get_main_queue());
      if (source == nil) continue;
      dispatch_set_context(source, this);
      dispatch_source_set_event_handler_f(source, [](void* app) {
        @autoreleasepool {
          static_cast<App*>(app)->hide_window();
          static_cast<App*>(app)->window_closing();
        }
      });
      dispatch_resume(source);
      signal_sources_[signal_number == SIGTERM ? 0 : 1] = source;
    }
  }

 private:
  static void run_job(void* data) {
    @autoreleasepool {
      std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
      (*job)();
    }
  }

  WKWebViewConfiguration* make_configuration();
  void create_view();
  void install_menu();
  void set_unbundled_icon();

  KelpDelegate* delegate_ = nil;
  KelpSchemeHandler* scheme_handler_ = nil;
  KelpMessageHandler* message_handler_ = nil;
  KelpWebView* view_ = nil;
  KelpWindow* window_ = nil;
  dispatch_source_t signal_sources_[2] = {nil, nil};  // kept alive for the process's life
  bool closed_ = false;
};

void App::serve(id<WKURLSchemeTask> task) {
  NSURL* url = [[task request] URL];
  NSURLComponents* parts = [NSURLComponents componentsWithURL:url resolvingAgainstBaseURL:NO];
  std::optional<SchemeResponse> answer = answer_scheme_request(
      config_, csp_, to_std([url absoluteString]), to_std([parts percentEncodedPath]));
  if (!answer) {
    [task didFailWithError:[NSError errorWithDomain:NSURLErrorDomain
                                               code:NSURLErrorFileDoesNotExist
                                           userInfo:nil]];
    return;
  }
  NSMutableDictionary* headers = [NSMutableDictionary dictionary];
  [headers setObject:to_ns(answer->content_type) forKey:@"Content-Type"];
  [headers setObject:to_ns(std::to_string(answer->body.size())) forKey:@"Content-Length"];
  if (answer->content_security_policy) {
    [headers setObject:to_ns(*answer->content_security_policy) forKey:@"Content-Security-Policy"];
  }
  NSHTTPURLResponse* response = [[NSHTTPURLResponse alloc] initWithURL:url
                                                            statusCode:200
                                                           HTTPVersion:@"HTTP/1.1"
                                                          headerFields:headers];
  [task didReceiveResponse:response];
  [task didReceiveData:[NSData dataWithBytes:answer->body.data() length:answer->body.size()]];
  [task didFinish];
}

void App::receive(WKScriptMessage* message, ReplyBlock reply) {
  // The sending frame's document, not the view's: any frame but the top frame of the app
  // origin gets an empty URI and is refused.
  WKFrameInfo* frame = [message frameInfo];
  WKSecurityOrigin* origin = [frame securityOrigin];
  const std::string scheme = to_std([origin protocol]);
  const std::string host = to_std([origin host]);
  std::string page_uri;
  if (may_use_bridge(config_,
                     {scheme, host, static_cast<int>([origin port]), [frame isMainFrame] == YES})) {
    page_uri = to_std([[[frame request] URL] absoluteString]);
  }
  // The injected script posts JSON text; anything else is refused as malformed.
  id body = [message body];
  std::string json = [body isKindOfClass:[NSString class]] ? to_std(body) : std::string();
  // The reply block may only run on the main thread; the channel answers there.
  deliver(page_uri, json, [reply](const std::string& answer) { reply(to_ns(answer), nil); });
}

WKWebViewConfiguration* App::make_configuration() {
  WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
  // Nothing on disk: the app keeps no state between runs, the web engine's included.
  [configuration setWebsiteDataStore:[WKWebsiteDataStore nonPersistentDataStore]];
  [configuration setURLSchemeHandler:scheme_handler_ forURLScheme:to_ns(config_.app_scheme)];
  [[configuration preferences] setJavaScriptCanOpenWindowsAutomatically:NO];

  WKUserContentController* content = [[WKUserContentController alloc] init];
  WKUserScript* script = [[WKUserScript alloc]
        initWithSource:to_ns(app_origin_only(config_,
                                             bridge_script(key_, BridgeTransport::json_text)))
         injectionTime:WKUserScriptInjectionTimeAtDocumentStart
      forMainFrameOnly:YES];
  [content addUserScript:script];
  [content addScriptMessageHandlerWithReply:message_handler_
                               contentWorld:[WKContentWorld pageWorld]
                                       name:to_ns(MESSAGE_HANDLER_NAME)];
  [configuration setUserContentController:content];
  return configuration;
}

void App::create_view() {
  const NSRect frame = NSMakeRect(0, 0, window_config_.width, window_config_.height);
  view_ = [[KelpWebView alloc] initWithFrame:frame configuration:make_configuration()];
  [view_ setNavigationDelegate:delegate_];
  [view_ setUIDelegate:delegate_];
  [view_ setAllowsMagnification:NO];
  [view_ setAllowsBackForwardNavigationGestures:NO];
  [view_ setAllowsLinkPreview:NO];
  if (@available(macOS 13.3, *)) [view_ setInspectable:NO];
  if (@available(macOS 12.0, *)) {
    [view_ setUnderPageBackgroundColor:color_from_rgb(window_config_.background_rgb)];
  }
  // No file drops: the view is no drop target at all.
  [view_ unregisterDraggedTypes];
  // Shown once the page is in, so the window's own background stands in for the first paint.
  [view_ setHidden:YES];
}

void App::install_menu() {
  NSString* name = to_ns(config_.identity.product_name);
  NSMenu* bar = [[NSMenu alloc] initWithTitle:@""];

  NSMenu* app_menu = [[NSMenu alloc] initWithTitle:name];
  [app_menu addItem:menu_item([@"About " stringByAppendingString:name],
                              @selector(orderFrontStandardAboutPanel:), @"", 0)];
  [app_menu addItem:[NSMenuItem separatorItem]];
  [app_menu addItem:menu_item([@"Hide " stringByAppendingString:name], @selector(hide:), @"h")];
  [app_menu addItem:menu_item(@"Hide Others", @selector(hideOtherApplications:), @"h",
                              NSEventModifierFlagCommand | NSEventModifierFlagOption)];
  [app_menu addItem:menu_item(@"Show All", @selector(unhideAllApplications:), @"", 0)];
  [app_menu addItem:[NSMenuItem separatorItem]];
  [app_menu
      addItem:menu_item([@"Quit " stringByAppendingString:name], @selector(terminate:), @"q")];
  [bar addItem:submenu_item(app_menu)];

  // Key equivalents work only through the main menu: without these, ⌘C would not copy the
  // selected notes or error text. A nil target sends them down the responder chain to the view.
  NSMenu* edit = [[NSMenu alloc] initWithTitle:@"Edit"];
  [edit addItem:menu_item(@"Undo", @selector(undo:), @"z")];
  [edit addItem:menu_item(@"Redo", @selector(redo:), @"Z")];
  [edit addItem:[NSMenuItem separatorItem]];
  [edit addItem:menu_item(@"Cut", @selector(cut:), @"x")];
  [edit addItem:menu_item(@"Copy", @selector(copy:), @"c")];
  [edit addItem:menu_item(@"Paste", @selector(paste:), @"v")];
  [edit addItem:menu_item(@"Select All", @selector(selectAll:), @"a")];
  [bar addItem:submenu_item(edit)];

  // The window has no title bar buttons, so these go to the delegate rather than to the
  // window's simulated button clicks (performMiniaturize: beeps without a button).
  NSMenu* window = [[NSMenu alloc] initWithTitle:@"Window"];
  [window addItem:menu_item(@"Minimize", @selector(minimizeWindow:), @"m",
                            NSEventModifierFlagCommand, delegate_)];
  [window addItem:menu_item(@"Close", @selector(closeWindow:), @"w", NSEventModifierFlagCommand,
                            delegate_)];
  [window addItem:[NSMenuItem separatorItem]];
  [window addItem:menu_item(@"Bring All to Front", @selector(arrangeInFront:), @"", 0)];
  [bar addItem:submenu_item(window)];

  NSMenu* help = [[NSMenu alloc] initWithTitle:@"Help"];
  [bar addItem:submenu_item(help)];

  [NSApp setMainMenu:bar];
  [NSApp setWindowsMenu:window];
  [NSApp setHelpMenu:help];
}

void App::set_unbundled_icon() {
  // A bundle's icon file is the Dock icon; a binary started from a terminal, or a bundle that
  // lacks the file whatever its Info.plist says, gets the drawn one.
  if ([[NSBundle mainBundle] pathForResource:@"AppIcon" ofType:@"icns"] != nil) return;
  const RgbaIcon& icon = config_.identity.icon;
  NSBitmapImageRep* pixels =
      [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                              pixelsWide:ICON_SIZE
                                              pixelsHigh:ICON_SIZE
                                           bitsPerSample:8
                                         samplesPerPixel:4
                                                hasAlpha:YES
                                                isPlanar:NO
                                          colorSpaceName:NSDeviceRGBColorSpace
                                             bytesPerRow:ICON_SIZE * 4
                                            bitsPerPixel:32];
  if (!pixels || ![pixels bitmapData]) return;
  // Every pixel is either opaque or fully clear, so straight alpha equals premultiplied here.
  std::memcpy([pixels bitmapData], icon.data(), icon.size());
  NSImage* image = [[NSImage alloc] initWithSize:NSMakeSize(ICON_SIZE, ICON_SIZE)];
  [image addRepresentation:pixels];
  [NSApp setApplicationIconImage:image];
}

void App::create() {
  delegate_ = [[KelpDelegate alloc] initWithApp:this];
  scheme_handler_ = [[KelpSchemeHandler alloc] initWithApp:this];
  message_handler_ = [[KelpMessageHandler alloc] initWithApp:this];
  create_view();
  start_bridge();
}

void App::open_window() {
  const CGFloat width = window_config_.width;
  const CGFloat height = window_config_.height;
  NSWindowStyleMask style = NSWindowStyleMaskBorderless;
  if (window_config_.minimizable) style |= NSWindowStyleMaskMiniaturizable;
  if (window_config_.resizable) style |= NSWindowStyleMaskResizable;
  window_ = [[KelpWindow alloc] initWithContentRect:NSMakeRect(0, 0, width, height)
                                          styleMask:style
                                            backing:NSBackingStoreBuffered
                                              defer:NO];
  [window_ setReleasedWhenClosed:NO];
  [window_ setTitle:to_ns(window_config_.title)];
  [window_ setHasShadow:window_config_.shadow];
  [window_ setOpaque:!window_config_.transparent];
  [window_ setBackgroundColor:color_from_rgb(window_config_.background_rgb)];
  if (!window_config_.resizable) {
    [window_ setContentMinSize:NSMakeSize(width, height)];
    [window_ setContentMaxSize:NSMakeSize(width, height)];
  }
  [window_ setCollectionBehavior:NSWindowCollectionBehaviorFullScreenNone];
  [window_ setDelegate:delegate_];
  [window_ setContentView:view_];
  if (window_config_.center) {
    // -center sits the window above the middle; the configuration asks for the middle.
    const NSRect visible = [[NSScreen mainScreen] visibleFrame];
    [window_ setFrameOrigin:NSMakePoint(std::floor(NSMidX(visible) - width / 2),
                                        std::floor(NSMidY(visible) - height / 2))];
  }

  [view_ loadRequest:[NSURLRequest requestWithURL:[NSURL URLWithString:to_ns(window_config_.url)]]];
  if (window_config_.visible) [window_ makeKeyAndOrderFront:nil];
  if (window_config_.focused) take_focus();
}

void App::take_focus() {
  if (@available(macOS 14.0, *)) {
    // Only a request from macOS 14 on: granted when the user just acted on the app (Finder, the
    // Dock), not when it was started from a terminal, which stays in front.
    [NSApp activate];
    if ([NSApp isActive]) return;
  }
  [NSApp activateIgnoringOtherApps:YES];
}

void App::run() {
  // An unbundled binary started from a terminal gets a Dock icon and focus only this way.
  [NSApp setActivationPolicy:NSApplicationActivationPolicyRegular];
  [NSApp setDelegate:delegate_];
  install_menu();
  set_unbundled_icon();
  stop_on_signals();
  [NSApp run];
  hide_window();
  before_exit();
}

void AppDeleter::operator()(App* app) const noexcept { delete app; }

Result<AppHandle> build(Builder builder, AppConfig config) {
  if (!builder.key()) return pass_on(builder.key());
  std::string key = *builder.key();
  if (config.windows.empty()) return fail("the configuration lists no window");
  if (![NSThread isMainThread]) return fail("the shell must be built on the main thread");
  if (!window_server_reachable()) return fail("cannot connect to the window server");
  @autoreleasepool {
    [NSApplication sharedApplication];
    AppHandle app(new App(std::move(builder), std::move(config), std::move(key)));
    app->create();
    return app;
  }
}

void run(App& app) {
  @autoreleasepool {
    app.run();
  }
}

}  // namespace kelp::shell

@implementation KelpWindow
- (BOOL)canBecomeKeyWindow {
  // A borderless window is not key by default: no keyboard focus, no ⌘C.
  return YES;
}
- (BOOL)canBecomeMainWindow {
  return YES;
}
- (void)sendEvent:(NSEvent*)event {
  if ([event type] == NSEventTypeLeftMouseDown) {
    [self setHeldPress:event];
  } else if ([event type] == NSEventTypeLeftMouseUp) {
    [self setHeldPress:nil];
  }
  [super sendEvent:event];
}
@end

@implementation KelpWebView
- (void)willOpenMenu:(NSMenu*)menu withEvent:(NSEvent*)event {
  // WebKit fills the menu in its own willOpenMenu:, so the items go after it has run.
  [super willOpenMenu:menu withEvent:event];
  [menu removeAllItems];
}
- (BOOL)acceptsFirstMouse:(NSEvent*)event {
  // The first click on an inactive window reaches the page: the title bar drags and the
  // minimise and close buttons work without a click to activate first.
  (void)event;
  return YES;
}
- (BOOL)performKeyEquivalent:(NSEvent*)event {
  // Zoom by keyboard is off: ⌘+, ⌘=, ⌘- and ⌘0 end here, whatever WebKit would make of them.
  const NSEventModifierFlags mask = NSEventModifierFlagCommand | NSEventModifierFlagOption |
                                    NSEventModifierFlagControl | NSEventModifierFlagShift;
  if (([event modifierFlags] & mask) == NSEventModifierFlagCommand ||
      ([event modifierFlags] & mask) == (NSEventModifierFlagCommand | NSEventModifierFlagShift)) {
    NSString* key = [event charactersIgnoringModifiers];
    if ([key isEqualToString:@"+"] || [key isEqualToString:@"="] || [key isEqualToString:@"-"] ||
        [key isEqualToString:@"0"]) {
      return YES;
    }
  }
  return [super performKeyEquivalent:event];
}
@end

@implementation KelpSchemeHandler {
  kelp::shell::App* app_;
}
- (instancetype)initWithApp:(kelp::shell::App*)app {
  if ((self = [super init])) app_ = app;
  return self;
}
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
  (void)webView;
  app_->serve(task);
}
- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
  // Every task is answered whole inside start; there is nothing left to stop.
  (void)webView;
  (void)task;
}
@end

@implementation KelpMessageHandler {
  kelp::shell::App* app_;
}
- (instancetype)initWithApp:(kelp::shell::App*)app {
  if ((self = [super init])) app_ = app;
  return self;
}
- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:
                     (void (^)(id _Nullable reply, NSString* _Nullable errorMessage))reply {
  (void)controller;
  app_->receive(message, reply);
}
@end

@implementation KelpDelegate {
  kelp::shell::App* app_;
}
- (instancetype)initWithApp:(kelp::shell::App*)app {
  if ((self = [super init])) app_ = app;
  return self;
}

// ---- application ----
- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  (void)notification;
  app_->open_window();
}
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  (void)sender;
  return NSTerminateNow;
}
- (void)applicationWillTerminate:(NSNotification*)notification {
  // Quit would otherwise end in exit(), running static destructors under live install tasks.
  (void)notification;
  app_->hide_window();
  app_->before_exit();
  kelp::shell::end_process();
}

// ---- window ----
- (void)windowWillClose:(NSNotification*)notification {
  (void)notification;
  app_->window_closing();
}
- (void)minimizeWindow:(id)sender {
  (void)sender;
  app_->minimize();
}
- (void)closeWindow:(id)sender {
  (void)sender;
  app_->close_window();
}

// ---- navigation ----
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  (void)webView;
  decisionHandler(app_->may_load(action) ? WKNavigationActionPolicyAllow
                                         : WKNavigationActionPolicyCancel);
}
- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation {
  (void)webView;
  (void)navigation;
  app_->reveal_view();
}
- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(WKNavigation*)navigation
                       withError:(NSError*)error {
  // Better a visible empty page than a window that never shows its view.
  (void)webView;
  (void)navigation;
  (void)error;
  app_->reveal_view();
}
- (void)webView:(WKWebView*)webView
    didFailNavigation:(WKNavigation*)navigation
            withError:(NSError*)error {
  // A load that failed after it was committed: the same as a failure before it.
  (void)webView;
  (void)navigation;
  (void)error;
  app_->reveal_view();
}
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
  (void)webView;
  app_->web_process_ended();
}

// ---- UI ----
- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)action
                    windowFeatures:(WKWindowFeatures*)features {
  (void)webView;
  (void)configuration;
  (void)action;
  (void)features;
  return nil;
}
- (void)webView:(WKWebView*)webView
    requestMediaCapturePermissionForOrigin:(WKSecurityOrigin*)origin
                          initiatedByFrame:(WKFrameInfo*)frame
                                      type:(WKMediaCaptureType)type
                           decisionHandler:
                               (void (^)(WKPermissionDecision decision))decisionHandler {
  // The page never uses a camera or a microphone: refused without asking the user.
  (void)webView;
  (void)origin;
  (void)frame;
  (void)type;
  decisionHandler(WKPermissionDecisionDeny);
}
@end
