// What this process holds, read from /proc/self: its descriptors with what
// each refers to, its threads, its resident memory and the CPU time it has
// used. The fault and soak tests take these before and after exchanges to
// show that a fault, or a thousand exchanges, left nothing behind; the
// simulator's tests read the memory and CPU time of a child program.
//
// A failing system call throws std::system_error; a test that calls these
// then fails with the reason instead of comparing made-up numbers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace marovel::test {

// What each open descriptor refers to ("/dev/pts/3", "anon_inode:[eventfd]",
// "pipe:[1234]"), sorted; the listing's own descriptor is left out.
std::vector<std::string> DescriptorTargets();

// The descriptors among DescriptorTargets() that refer to path, including
// one whose file has since been removed (" (deleted)").
int DescriptorsOn(const std::vector<std::string>& targets, std::string_view path);

// Number of threads of the process.
int ThreadCount();

// The thread ids of the process, sorted.
std::vector<int> ThreadIds();

// Waits until every thread of the process is one of `allowed`: threads
// started since those were listed have ended (threads listed then may have
// ended too). A joined thread has finished running, but the kernel may list
// it for a moment longer and tells nobody when it stops doing so; the wait
// looks again every millisecond until the deadline.
bool WaitForThreadsAmong(const std::vector<int>& allowed, std::chrono::milliseconds timeout);

// Resident memory (VmRSS), in KiB: of this process, or of a child.
long ResidentKiB();
long ResidentKiB(pid_t pid);

// CPU time used by every thread of the process so far, in milliseconds: of
// this process, or of a child.
double ProcessCpuMs();
double ProcessCpuMs(pid_t pid);

}  // namespace marovel::test
