// CHECK-ONLY STAND-IN, not a system header. GNUstep's headers include libobjc2's blocks header
// when blocks are on; Debian's GNU runtime has none. Nothing of it is used by our code.
#pragma once
void* _Block_copy(const void*);
void _Block_release(const void*);
