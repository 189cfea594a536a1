#!/usr/bin/env bash
# scripts/package-macos on Linux: refuses with a clear message and a non-zero status before it
# builds or signs anything, even with every identity set.
set -uo pipefail
root=$1
[ "$(uname -s)" != Darwin ] || { echo "skipped: this is a Mac"; exit 0; }
fail=0
# The release and the unsigned mode alike.
for mode in "" --unsigned; do
  before=$(ls -A "$root")
  output=$(KELP_DEVELOPER_ID="Developer ID Application: Test (TEAMID1234)" KELP_NOTARY_PROFILE=p \
    KELP_ROOT_CERTIFICATES=/dev/null KELP_RELEASE_PUBLIC_KEY=k VCPKG_ROOT=/nonexistent \
    "$root/scripts/package-macos" $mode 2>&1)
  status=$?
  after=$(ls -A "$root")
  [ "$status" -eq 2 ] || { echo "${mode:-release}: expected status 2, got $status"; fail=1; }
  grep -q "runs only on macOS, not on Linux" <<<"$output" || { echo "${mode:-release}: unclear message: $output"; fail=1; }
  [ "$before" = "$after" ] || { echo "${mode:-release}: the refusal left files behind:"; diff <(echo "$before") <(echo "$after"); fail=1; }
done
exit $fail
