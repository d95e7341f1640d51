#!/usr/bin/env bash
# What scripts/setup.sh installs for each job: running the window brings no
# cross compiler, Wine, sanitizer toolchain or packaging tools; each job has
# what its script needs; an unknown job is refused before apt is asked.
# setup_jobs_test.sh SOURCE_DIR
set -uo pipefail
setup=$1/scripts/setup.sh
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# jobs | packages that must be listed | packages that must not
cases=(
  "run|g++ cmake qt6-base-dev libcli11-dev fonts-wqy-microhei|xvfb g++-mingw-w64-x86-64-posix wine wine64 clang lintian debootstrap"
  "run display|qt6-base-dev xvfb xauth|g++-mingw-w64-x86-64-posix wine clang lintian"
  "test|qt6-base-dev googletest xvfb clang libclang-rt-14-dev desktop-file-utils python3|g++-mingw-w64-x86-64-posix wine lintian debootstrap"
  "package|g++ qt6-base-dev help2man dpkg-dev lintian debootstrap|g++-mingw-w64-x86-64-posix wine xvfb clang"
  "windows|g++-mingw-w64-x86-64-posix wine wine64 fonts-wine zip xvfb fonts-wqy-microhei|clang lintian debootstrap"
  "test package windows|clang lintian debootstrap wine|"
)
for case in "${cases[@]}"; do
  IFS='|' read -r jobs want unwanted <<<"$case"
  # shellcheck disable=SC2086 # the jobs are words
  if ! listed=$(bash "$setup" --list $jobs 2>&1); then
    fail "setup.sh --list $jobs: $listed"
    continue
  fi
  for p in $want; do
    grep -qxF "$p" <<<"$listed" || fail "$jobs: $p not listed"
  done
  for p in $unwanted; do
    grep -qxF "$p" <<<"$listed" && fail "$jobs: $p listed"
  done
  [[ -z $(sort <<<"$listed" | uniq -d) ]] || fail "$jobs: packages listed twice"
done

# Without a job: every job's packages.
all=$(bash "$setup" --list | sort)
each=$(for job in build run display test package windows bench; do bash "$setup" --list "$job"; done | sort -u)
[[ $all == "$each" ]] || fail "without a job: $(diff <(echo "$all") <(echo "$each") | tr '\n' ' ')"

# A misspelt job stops with the usage, before anything is installed.
output=$(bash "$setup" --list tests 2>&1)
status=$?
[[ $status == 2 && $output == usage:* ]] || fail "unknown job: exit $status, said: $output"
output=$(PATH=/nonexistent /bin/bash "$setup" tests 2>&1)
status=$?
[[ $status == 2 && $output == usage:* ]] || fail "unknown job without --list: exit $status, said: $output"

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "setup jobs: all checks passed"
