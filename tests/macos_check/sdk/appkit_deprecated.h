// CHECK-ONLY STAND-IN, force-included after appkit_gaps.h (and after the precompiled header, which
// does not keep a macro's deprecation); not an Apple header. The AppKit and Foundation names Apple
// deprecated in macOS 10.14 and 11.0, which GNUstep declares without a mark, marked deprecated
// with the replacement Apple's headers name, since a -Werror build for macOS 11 rejects them.
// Each name becomes a macro of itself, so that GNUstep's declaration stays in use and every use
// draws the deprecation.
#pragma once

// NSCell.h, deprecated in macOS 10.14.
#define NSOnState NSOnState
#define NSOffState NSOffState
#define NSMixedState NSMixedState
#pragma clang deprecated(NSOnState, "first deprecated in macOS 10.14 - use NSControlStateValueOn")
#pragma clang deprecated(NSOffState, "first deprecated in macOS 10.14 - use NSControlStateValueOff")
#pragma clang deprecated(NSMixedState, \
                         "first deprecated in macOS 10.14 - use NSControlStateValueMixed")

// NSUserNotification.h, deprecated in macOS 11.0.
#define NSUserNotification NSUserNotification
#define NSUserNotificationCenter NSUserNotificationCenter
#define NSUserNotificationAction NSUserNotificationAction
#pragma clang deprecated(NSUserNotification, \
                         "first deprecated in macOS 11.0 - use the UserNotifications framework")
#pragma clang deprecated(NSUserNotificationCenter, \
                         "first deprecated in macOS 11.0 - use the UserNotifications framework")
#pragma clang deprecated(NSUserNotificationAction, \
                         "first deprecated in macOS 11.0 - use the UserNotifications framework")

// NSWindow.h, deprecated in macOS 11.0 (its name before 10.12, NSTexturedBackgroundWindowMask,
// is poisoned in appkit_gaps.h).
#define NSWindowStyleMaskTexturedBackground NSWindowStyleMaskTexturedBackground
#pragma clang deprecated(NSWindowStyleMaskTexturedBackground, \
                         "first deprecated in macOS 11.0 - textured window style should no longer be used")
