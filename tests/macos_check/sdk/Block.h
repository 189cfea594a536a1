// CHECK-ONLY STAND-IN, not Apple's header: GNUstep's headers include <Block.h> when they see
// __APPLE__ and blocks are on; these are the two declarations of Apple's Block.h they need
// (libclosure, macOS 10.6). Nothing of it is used by our code.
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
void* _Block_copy(const void* aBlock);
void _Block_release(const void* aBlock);
#ifdef __cplusplus
}
#endif
