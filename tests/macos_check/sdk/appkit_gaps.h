// CHECK-ONLY STAND-IN, force-included before the checked Objective-C++ file; not an Apple header.
// It brings GNUstep's AppKit closer to Apple's macOS 11 SDK: the names Apple's AppKit has and
// GNUstep 0.29 lacks, declared as Apple's AppKit documentation gives them (macOS release in each
// line); NS_UNAVAILABLE made to mean unavailable, as in Apple's Foundation; the AppKit names
// Apple deprecated in macOS 10.12, which GNUstep still has, poisoned, since a -Werror build for
// macOS 11 rejects them. (Later deprecations are in appkit_deprecated.h.)
#pragma once
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#include <CoreFoundation/CoreFoundation.h>
#include <os/availability.h>

// GNUstep defines it empty.
#undef NS_UNAVAILABLE
#define NS_UNAVAILABLE __attribute__((unavailable))

// Foundation's bridge out of Core Foundation ownership (NSObject.h), macOS 10.7.
static inline id _Nullable CFBridgingRelease(CFTypeRef CF_CONSUMED _Nullable X) {
  return (__bridge_transfer id)X;
}

// NSEvent.EventType, NSEvent.ModifierFlags and NSEvent.EventTypeMask spellings of the 10.12 SDK.
static const NSEventType NSEventTypeLeftMouseDown API_AVAILABLE(macos(10.12)) = NSLeftMouseDown;
static const NSEventType NSEventTypeLeftMouseUp API_AVAILABLE(macos(10.12)) = NSLeftMouseUp;
static const NSEventType NSEventTypeLeftMouseDragged API_AVAILABLE(macos(10.12)) =
    NSLeftMouseDragged;
static const NSEventType NSEventTypeApplicationDefined API_AVAILABLE(macos(10.12)) =
    NSApplicationDefined;
static const NSEventModifierFlags NSEventModifierFlagShift API_AVAILABLE(macos(10.12)) =
    NSShiftKeyMask;
static const NSEventModifierFlags NSEventModifierFlagControl API_AVAILABLE(macos(10.12)) =
    NSControlKeyMask;
static const NSEventModifierFlags NSEventModifierFlagOption API_AVAILABLE(macos(10.12)) =
    NSAlternateKeyMask;
static const NSEventModifierFlags NSEventModifierFlagCommand API_AVAILABLE(macos(10.12)) =
    NSCommandKeyMask;
// NSWindow.CollectionBehavior.fullScreenNone, macOS 10.7.
static const NSWindowCollectionBehavior NSWindowCollectionBehaviorFullScreenNone
    API_AVAILABLE(macos(10.7)) = 1 << 9;

NS_ASSUME_NONNULL_BEGIN

@interface NSWindow (KelpCheckOnly)
- (void)performWindowDragWithEvent:(NSEvent*)event API_AVAILABLE(macos(10.11));
// The setter of the styleMask property, macOS 10.0 (GNUstep has only the getter).
- (void)setStyleMask:(NSWindowStyleMask)styleMask API_AVAILABLE(macos(10.0));
@end

@interface NSApplication (KelpCheckOnly)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy
    API_AVAILABLE(macos(10.6));
- (void)setHelpMenu:(nullable NSMenu*)helpMenu API_AVAILABLE(macos(10.6));
- (void)activate API_AVAILABLE(macos(14.0));
@end

@interface NSView (KelpCheckOnly)
- (void)willOpenMenu:(NSMenu*)menu withEvent:(NSEvent*)event API_AVAILABLE(macos(10.5));
@end

@interface NSMenu (KelpCheckOnly)
- (void)removeAllItems API_AVAILABLE(macos(10.6));
@end

NS_ASSUME_NONNULL_END

// Deprecated in macOS 10.12 in favour of the NSEventType…, NSEventModifierFlag…,
// NSEventMask… and NSWindowStyleMask… names.
#pragma GCC poison NSLeftMouseDown NSLeftMouseUp NSRightMouseDown NSRightMouseUp NSMouseMoved
#pragma GCC poison NSLeftMouseDragged NSRightMouseDragged NSMouseEntered NSMouseExited
#pragma GCC poison NSKeyDown NSKeyUp NSFlagsChanged NSAppKitDefined NSSystemDefined
#pragma GCC poison NSApplicationDefined NSPeriodic NSCursorUpdate NSScrollWheel
#pragma GCC poison NSOtherMouseDown NSOtherMouseUp NSOtherMouseDragged
#pragma GCC poison NSLeftMouseDownMask NSLeftMouseUpMask NSLeftMouseDraggedMask NSAnyEventMask
#pragma GCC poison NSAlphaShiftKeyMask NSShiftKeyMask NSControlKeyMask NSAlternateKeyMask
#pragma GCC poison NSCommandKeyMask NSNumericPadKeyMask NSHelpKeyMask NSFunctionKeyMask
#pragma GCC poison NSDeviceIndependentModifierFlagsMask
#pragma GCC poison NSBorderlessWindowMask NSTitledWindowMask NSClosableWindowMask
#pragma GCC poison NSMiniaturizableWindowMask NSResizableWindowMask NSUtilityWindowMask
#pragma GCC poison NSDocModalWindowMask NSNonactivatingPanelMask NSHUDWindowMask
#pragma GCC poison NSTexturedBackgroundWindowMask NSUnifiedTitleAndToolbarWindowMask
#pragma GCC poison NSFullScreenWindowMask NSFullSizeContentViewWindowMask

