// CHECK-ONLY STAND-IN over glibc's <fcntl.h>: takes away the Linux-only open flags, which Apple's
// <fcntl.h> has not.
#include_next <fcntl.h>
#undef O_PATH
#undef O_TMPFILE
#undef O_NOATIME
