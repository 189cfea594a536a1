#pragma once
// How a run marks what it makes on disk, so that a later run can tell a dead run's leftovers from
// a live run's folders without trusting a process id alone.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelp::install {

// A process as it names its folders: its id and its start time, which a later process given the
// same id does not share. `start` 0: a name made before start times were part of it.
struct RunMark {
  pid_t pid = 0;
  std::uint64_t start = 0;
};

// This process's mark.
RunMark this_run();
// "{pid}-{start}", the suffix of every folder and file a run makes.
std::string mark_text(const RunMark& mark);
// The mark at the end of `name` after `prefix` ("{pid}-{start}", or a bare "{pid}" of older runs).
std::optional<RunMark> mark_after(std::string_view name, std::string_view prefix);
// Whether the run that made `mark` has certainly ended: no process with its id runs, or the one
// that does started at another time. A process we may not look at still runs, and so does this
// one. A bare-id mark is gone only when no process has the id.
bool run_gone(const RunMark& mark);

}  // namespace kelp::install
