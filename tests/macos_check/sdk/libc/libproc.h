// CHECK-ONLY STAND-IN for Apple's <libproc.h> with what it brings in from <sys/proc_info.h>: the
// calls a platform file may make (all macOS 10.5) and the flavor, record and sizes they use, in
// Apple's names and types. Of the records only the members our code reads are spelled out in full;
// the path buffer is MAXPATHLEN (1024 on macOS) long.
#ifndef KELP_CHECK_LIBPROC_H
#define KELP_CHECK_LIBPROC_H
#include <os/availability.h>
#include <stdint.h>
#include <sys/types.h>

#define PROC_PIDVNODEPATHINFO 9
#define PROC_PIDPATHINFO_SIZE 1024
#define PROC_PIDPATHINFO_MAXSIZE (4 * 1024)

struct vinfo_stat {
  uint32_t vst_dev;
  uint16_t vst_mode;
  uint16_t vst_nlink;
  uint64_t vst_ino;
  uid_t vst_uid;
  gid_t vst_gid;
  int64_t vst_atime;
  int64_t vst_atimensec;
  int64_t vst_mtime;
  int64_t vst_mtimensec;
  int64_t vst_ctime;
  int64_t vst_ctimensec;
  int64_t vst_birthtime;
  int64_t vst_birthtimensec;
  off_t vst_size;
  int64_t vst_blocks;
  int32_t vst_blksize;
  uint32_t vst_flags;
  uint32_t vst_gen;
  uint32_t vst_rdev;
  int64_t vst_qspare[2];
};

struct vnode_info {
  struct vinfo_stat vi_stat;
  int vi_type;
  int vi_pad;
  struct {
    int32_t val[2];
  } vi_fsid;
};

struct vnode_info_path {
  struct vnode_info vip_vi;
  char vip_path[1024];
};

struct proc_vnodepathinfo {
  struct vnode_info_path pvi_cdir;
  struct vnode_info_path pvi_rdir;
};

#ifdef __cplusplus
extern "C" {
#endif
int proc_listallpids(void* buffer, int buffersize) API_AVAILABLE(macos(10.5));
int proc_pidinfo(int pid, int flavor, uint64_t arg, void* buffer, int buffersize)
    API_AVAILABLE(macos(10.5));
int proc_pidpath(int pid, void* buffer, uint32_t buffersize) API_AVAILABLE(macos(10.5));
#ifdef __cplusplus
}
#endif
#endif
