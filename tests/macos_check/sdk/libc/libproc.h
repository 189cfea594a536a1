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
#define PROC_PIDTBSDINFO 3
#define PROC_PIDPATHINFO_MAXSIZE (4 * 1024)

struct proc_bsdinfo {
  uint32_t pbi_flags;
  uint32_t pbi_status;
  uint32_t pbi_xstatus;
  uint32_t pbi_pid;
  uint32_t pbi_ppid;
  uid_t pbi_uid;
  gid_t pbi_gid;
  uid_t pbi_ruid;
  gid_t pbi_rgid;
  uid_t pbi_svuid;
  gid_t pbi_svgid;
  uint32_t rfu_1;
  char pbi_comm[16];
  char pbi_name[2 * 16];
  uint32_t pbi_nfiles;
  uint32_t pbi_pgid;
  uint32_t pbi_pjobc;
  uint32_t e_tdev;
  uint32_t e_tpgid;
  int32_t pbi_nice;
  uint64_t pbi_start_tvsec;
  uint64_t pbi_start_tvusec;
};

#ifdef __cplusplus
extern "C" {
#endif
int proc_pidinfo(int pid, int flavor, uint64_t arg, void* buffer, int buffersize)
    API_AVAILABLE(macos(10.5));
int proc_pidpath(int pid, void* buffer, uint32_t buffersize) API_AVAILABLE(macos(10.5));
#ifdef __cplusplus
}
#endif
#endif
