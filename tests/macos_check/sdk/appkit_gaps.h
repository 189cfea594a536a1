// CHECK-ONLY STAND-IN, force-included before the checked file; not an Apple header.
// Names of Apple's AppKit that GNUstep 0.29 lacks, declared with Apple's documented
// signatures (macOS release in each comment), so the backend can keep Apple's spelling.
#pragma once
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#include <CoreFoundation/CoreFoundation.h>

// Foundation's bridge out of Core Foundation ownership (NSObject.h), macOS 10.7.
id CFBridgingRelease(CFTypeRef cf);

// NSEvent.EventType / NSEvent.ModifierFlags spellings of the 10.12 SDK.
static const NSEventType NSEventTypeLeftMouseDown = NSLeftMouseDown;
static const NSEventType NSEventTypeLeftMouseUp = NSLeftMouseUp;
static const NSEventType NSEventTypeApplicationDefined = NSApplicationDefined;
static const NSEventModifierFlags NSEventModifierFlagShift = NSShiftKeyMask;
static const NSEventModifierFlags NSEventModifierFlagControl = NSControlKeyMask;
static const NSEventModifierFlags NSEventModifierFlagOption = NSAlternateKeyMask;
static const NSEventModifierFlags NSEventModifierFlagCommand = NSCommandKeyMask;
// NSWindow.CollectionBehavior.fullScreenNone, macOS 10.7.
static const NSWindowCollectionBehavior NSWindowCollectionBehaviorFullScreenNone = 1 << 9;

@interface NSWindow (KelpCheckOnly)
- (void)performWindowDragWithEvent:(NSEvent*)event;  // macOS 10.11
@end

@interface NSApplication (KelpCheckOnly)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;  // macOS 10.6
- (void)setHelpMenu:(NSMenu*)helpMenu;                                       // macOS 10.6
- (void)activate;                                                           // macOS 14.0
@end

@interface NSView (KelpCheckOnly)
- (void)willOpenMenu:(NSMenu*)menu withEvent:(NSEvent*)event;  // macOS 10.5
@end

@interface NSMenu (KelpCheckOnly)
- (void)removeAllItems;  // macOS 10.6
@end
