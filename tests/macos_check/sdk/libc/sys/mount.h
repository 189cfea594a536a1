// CHECK-ONLY STAND-IN for Apple's <sys/mount.h> (glibc's declares mount(2), not statfs): statfs
// and its struct in the 64-bit-inode form every build since macOS 10.6 gets, field for field as
// statfs(2) of macOS 11 documents it (64-bit block and file counts, a 32-bit f_bsize).
#ifndef KELP_CHECK_SYS_MOUNT_H
#define KELP_CHECK_SYS_MOUNT_H
#include <stdint.h>
#include <sys/types.h>

#define MFSTYPENAMELEN 16
#define MNAMELEN 1024

// fsid_t: glibc's <sys/types.h> has one of the same shape (two 32-bit numbers).

struct statfs {
  uint32_t f_bsize;  /* fundamental file system block size */
  int32_t f_iosize;  /* optimal transfer block size */
  uint64_t f_blocks; /* total data blocks in file system */
  uint64_t f_bfree;  /* free blocks in fs */
  uint64_t f_bavail; /* free blocks avail to non-superuser */
  uint64_t f_files;  /* total file nodes in file system */
  uint64_t f_ffree;  /* free file nodes in fs */
  fsid_t f_fsid;
  uid_t f_owner;
  uint32_t f_type;
  uint32_t f_flags;
  uint32_t f_fssubtype;
  char f_fstypename[MFSTYPENAMELEN];
  char f_mntonname[MNAMELEN];
  char f_mntfromname[MNAMELEN];
  uint32_t f_flags_ext;
  uint32_t f_reserved[7];
};

#ifdef __cplusplus
extern "C" {
#endif
int statfs(const char* path, struct statfs* buf);
int fstatfs(int fd, struct statfs* buf);
#ifdef __cplusplus
}
#endif
#endif
