#!/usr/bin/env python3
"""The macOS syntax check must reject what Apple's SDK rejects.

Each case plants one fault in a copy of one macOS source file and expects scripts/check-macos to
fail that copy with the fault's own diagnostic, so a check that fails for some other reason (a
broken set-up) does not count as catching it. Copies with valid code added, and the unchanged
files, go through the same run and must pass. All copies are checked in one run of the script.
Usage: check_catches_faults.py REPO_ROOT
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

APP = "app.mm"
PROXY = "system_proxy_macos.mm"
PLATFORM = "platform_macos.cpp"

CASES = [
    # (name, file, text in the file (or a pattern), replacement, diagnostic the check must print
    # for that copy)
    ("macOS 12 API outside @available", APP,
     "if (@available(macOS 12.0, *)) {",
     "if (true) {",
     "'setUnderPageBackgroundColor:' is only available on macOS 12.0 or newer"),
    ("macOS 13.3 API outside @available", APP,
     "if (@available(macOS 13.3, *)) [view_ setInspectable:NO];",
     "[view_ setInspectable:NO];",
     "'setInspectable:' is only available on macOS 13.3 or newer"),
    ("macOS 14 API outside @available", APP,
     "if (@available(macOS 14.0, *)) {",
     "if (true) {",
     "'activate' is only available on macOS 14.0 or newer"),
    ("AppKit name deprecated in macOS 10.12", APP,
     "[event type] == NSEventTypeLeftMouseDown",
     "[event type] == NSLeftMouseDown",
     "attempt to use a poisoned identifier"),
    ("release under ARC", APP,
     "  [view_ setHidden:YES];\n",
     "  [view_ setHidden:YES];\n  [view_ release];\n",
     "ARC forbids explicit message send of 'release'"),
    ("object cast to void* without a bridge", APP,
     "  start_bridge();\n",
     "  void* handle = (void*)view_;\n  (void)handle;\n  start_bridge();\n",
     "cast of Objective-C pointer type 'KelpWebView *' to C pointer type 'void *' requires a "
     "bridged cast"),
    ("Core Foundation string cast without a bridge", PROXY,
     "(__bridge NSString*)key",
     "(NSString*)key",
     "to Objective-C pointer type 'NSString *' requires a bridged cast"),
    ("nil for a nonnull WebKit argument", APP,
     "[content addUserScript:script];",
     "[content addUserScript:nil];",
     "null passed to a callee that requires a non-null argument"),
    ("WKWebsiteDataStore's unavailable -init", APP,
     "[WKWebsiteDataStore nonPersistentDataStore]",
     "[[WKWebsiteDataStore alloc] init]",
     "'init' is unavailable"),
    ("WKContentWorld's unavailable +new", APP,
     "[WKContentWorld pageWorld]",
     "[WKContentWorld new]",
     "'new' is unavailable"),
    ("wrong block type in a delegate method", APP,
     "decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {",
     "decisionHandler:(void (^)(BOOL))decisionHandler {",
     "conflicting parameter types in implementation of "
     "'webView:decidePolicyForNavigationAction:decisionHandler:'"),
    ("misspelt WebKit selector", APP,
     "addScriptMessageHandlerWithReply:message_handler_",
     "addScriptMessageHandlerWithReplies:message_handler_",
     "no visible @interface for 'WKUserContentController' declares the selector "
     "'addScriptMessageHandlerWithReplies:contentWorld:name:'"),
    ("misspelt AppKit selector", APP,
     "[window_ performWindowDragWithEvent:press]",
     "[window_ performWindowDragWithEvnt:press]",
     "no visible @interface for 'KelpWindow' declares the selector 'performWindowDragWithEvnt:'"),
    ("missing @required protocol method", APP,
     "stopURLSchemeTask:(id<WKURLSchemeTask>)task {",
     "stopURLSchemeTasks:(id<WKURLSchemeTask>)task {",
     "method 'webView:stopURLSchemeTask:' in protocol 'WKURLSchemeHandler' not implemented"),
    ("wrong enum name", APP,
     "injectionTime:WKUserScriptInjectionTimeAtDocumentStart",
     "injectionTime:WKUserScriptInjectionTimeAtStart",
     "use of undeclared identifier 'WKUserScriptInjectionTimeAtStart'"),
    ("misspelt CFNetwork key", PROXY,
     "kCFNetworkProxiesHTTPSEnable,",
     "kCFNetworkProxiesHTTPSEnabled,",
     "use of undeclared identifier 'kCFNetworkProxiesHTTPSEnabled'"),
    ("wrong argument type", APP,
     "[window_ setTitle:to_ns(window_config_.title)]",
     "[window_ setTitle:window_config_.title]",
     "no viable conversion from 'std::string'"),
    ("reply block called with the wrong arity", APP,
     re.compile(r"reply\(([^;]*?), nil\);"),
     r"reply(\1);",
     "too few arguments to block call"),
    ("Linux's two-argument pthread_setname_np", PLATFORM,
     "::pthread_setname_np(name);",
     "::pthread_setname_np(::pthread_self(), name);",
     "too many arguments to function call, expected single argument 'name', have 2"),
    ("Linux's pipe2", PLATFORM,
     "::pipe(fds)",
     "::pipe2(fds, O_CLOEXEC)",
     "attempt to use a poisoned identifier"),
    ("Linux's renameat2 flag for the swap", PLATFORM,
     "RENAME_SWAP",
     "RENAME_EXCHANGE",
     "use of undeclared identifier 'RENAME_EXCHANGE'"),
    ("NSUserNotification, deprecated in macOS 11", APP,
     "  start_bridge();\n",
     "  NSUserNotification* note = [[NSUserNotification alloc] init];\n  (void)note;\n"
     "  start_bridge();\n",
     "macro 'NSUserNotification' has been marked as deprecated: first deprecated in macOS 11.0"),
    ("NSWindowStyleMaskTexturedBackground, deprecated in macOS 11", APP,
     "  start_bridge();\n",
     "  NSWindowStyleMask style = NSWindowStyleMaskTexturedBackground;\n  (void)style;\n"
     "  start_bridge();\n",
     "macro 'NSWindowStyleMaskTexturedBackground' has been marked as deprecated: first deprecated "
     "in macOS 11.0"),
    ("NSTexturedBackgroundWindowMask, its name before macOS 10.12", APP,
     "  start_bridge();\n",
     "  NSWindowStyleMask style = NSTexturedBackgroundWindowMask;\n  (void)style;\n"
     "  start_bridge();\n",
     "attempt to use a poisoned identifier"),
    ("NSOnState, deprecated in macOS 10.14", APP,
     "  start_bridge();\n",
     "  NSInteger state = NSOnState;\n  (void)state;\n  start_bridge();\n",
     "macro 'NSOnState' has been marked as deprecated: first deprecated in macOS 10.14"),
]

# Valid on macOS 11: (name, file, code appended to a copy of it); the copy must pass.
VALID = [
    ("proc_pidpath and sysctlbyname in the platform file", PLATFORM,
     "#include <libproc.h>\n#include <sys/sysctl.h>\n"
     "int planted_proc_pidpath(char* b) { return ::proc_pidpath(1, b, PROC_PIDPATHINFO_MAXSIZE); }\n"
     "int planted_sysctlbyname(int* v) {\n  size_t n = sizeof *v;\n"
     "  return ::sysctlbyname(\"hw.ncpu\", v, &n, nullptr, 0);\n}\n"),
    ("a window's style set, a macOS 12 WebKit call inside @available", APP,
     "void planted_valid_window(NSWindow* window, WKWebView* view) {\n"
     "  [window setStyleMask:NSWindowStyleMaskBorderless | NSWindowStyleMaskMiniaturizable];\n"
     "  if (@available(macOS 12, *)) {\n"
     "    [view setUnderPageBackgroundColor:[NSColor clearColor]];\n  }\n}\n"),
]

FAILED = re.compile(r"^check-macos: FAILED (.+)$")


def source(root: pathlib.Path, name: str) -> pathlib.Path:
    """The one file of that name under src/, wherever the layout puts it."""
    found = sorted(root.glob(f"src/**/{name}"))
    if len(found) != 1:
        raise SystemExit(f"expected one {name} under src/, found {[str(f) for f in found]}")
    return found[0]


def plant(text: str, old, new: str):
    """Replaces the one place `old` (text, or a pattern with `new` as its template) occurs."""
    if isinstance(old, re.Pattern):
        return old.subn(new, text)
    return text.replace(old, new), text.count(old)


def diagnostics_by_file(output: str) -> dict:
    """Splits the check's output into what it printed for each file it failed."""
    blocks, lines = {}, []
    for line in output.splitlines():
        match = FAILED.match(line)
        if match:
            blocks[match.group(1)] = "\n".join(lines)
            lines = []
        else:
            lines.append(line)
    return blocks


def main() -> int:
    root = pathlib.Path(sys.argv[1]).resolve()
    originals = {name: source(root, name) for name in (APP, PROXY, PLATFORM)}
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        planted = []
        for index, (name, file, old, new, diagnostic) in enumerate(CASES):
            text, count = plant(originals[file].read_text(), old, new)
            if count != 1:
                failures.append(f"{name}: the planted text must occur once in {file}: {old!r}")
                continue
            # A folder per case, so each copy keeps the original's file name.
            copy = pathlib.Path(tmp) / str(index) / file
            copy.parent.mkdir()
            copy.write_text(text)
            planted.append((name, copy, diagnostic))

        valid = []
        for index, (name, file, code) in enumerate(VALID):
            copy = pathlib.Path(tmp) / f"valid{index}" / file
            copy.parent.mkdir()
            copy.write_text(originals[file].read_text() + "\n" + code)
            valid.append((name, copy))

        files = [str(path) for path in originals.values()] + [str(c) for _, c, _ in planted]
        files += [str(c) for _, c in valid]
        run = subprocess.run([str(root / "scripts/check-macos"), *files],
                             capture_output=True, text=True)
        blocks = diagnostics_by_file(run.stderr)
        for path in originals.values():
            if str(path) in blocks:
                failures.append(f"unchanged {path} fails the check:\n{blocks[str(path)]}")
        for name, copy in valid:
            if str(copy) in blocks:
                failures.append(f"valid: {name}: the check rejects it:\n{blocks[str(copy)]}")
            else:
                print(f"passed, as it should: {name}")
        for name, copy, diagnostic in planted:
            if str(copy) not in blocks:
                failures.append(f"{name}: the check passed it")
            elif diagnostic not in blocks[str(copy)]:
                failures.append(f"{name}: failed without {diagnostic!r}:\n{blocks[str(copy)]}")
            else:
                print(f"caught: {name}: {diagnostic}")
        if run.returncode != (1 if planted else 0):
            failures.append(f"check exited {run.returncode}\n{run.stdout}{run.stderr}")

        # A compiler that runs and checks nothing must stop the check, not pass every file.
        fake = pathlib.Path(tmp) / "fake-bin" / "clang++"
        fake.parent.mkdir()
        fake.write_text("#!/bin/sh\nexit 0\n")
        fake.chmod(0o755)
        run = subprocess.run([str(root / "scripts/check-macos"), str(originals[PLATFORM])],
                             capture_output=True, text=True,
                             env=dict(os.environ, PATH=f"{fake.parent}{os.pathsep}{os.environ['PATH']}"))
        if run.returncode != 2 or "the compiler did not refuse an unknown selector" not in run.stderr:
            failures.append(f"a compiler that checks nothing: the check exited {run.returncode}:\n"
                            f"{run.stdout}{run.stderr}")
        else:
            print("caught: a compiler that checks nothing: the check stops (status 2)")
    for failure in failures:
        print("NOT CAUGHT:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
