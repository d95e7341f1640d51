// What every benchmark program shares: order statistics over samples, the
// machine's load (timing figures mean little without it), and the lines that
// tell the reader how to reproduce a figure.
//
// The benchmarks print figures and assert nothing about speed; a run fails
// (exit code 1) only when the thing measured did not work, such as a byte
// that never arrived, so that no figure is ever printed for a broken run.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace marovel::bench {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d);
double MsBetween(Clock::time_point from, Clock::time_point to);

// Order statistics; each takes its samples by value and sorts them. An empty
// set gives 0.
double Median(std::vector<double> samples);
// Nearest-rank percentile, p in [0, 100].
double Percentile(std::vector<double> samples, double p);
double Minimum(const std::vector<double>& samples);
double Maximum(const std::vector<double>& samples);

// "2 CPUs, load average 0.10 0.25 0.30 (1, 5, 15 min)".
std::string MachineLoad();
// The benchmark's title and the load before it runs.
void PrintHeader(const char* title, const char* method);
// The load after it ran, and how to run it again: the command line as given
// (with the environment it relies on) and the script that builds and runs it.
void PrintFooter(const char* name, int argc, char** argv, const char* environment = "");

// Qt's offscreen platform unless the caller chose one: the window is real,
// only its pixels go nowhere.
void UseOffscreenUnlessSet();
// "QT_QPA_PLATFORM=<value>" as it stands, for the reproduce line; empty when unset.
std::string QtPlatformEnvironment();

// Runs this program again, with the same arguments, under xvfb-run on a
// 1280x800 24-bit screen; returns (1) only when that cannot be done.
int RerunUnderXvfb(const char* name, int argc, char** argv);

// The processes /proc lists and the descriptors they hold (those this
// process may inspect): what a look through every process's descriptors
// has to go through.
struct ProcessCount {
    long processes = 0;
    long descriptors = 0;
};
ProcessCount CountProcesses();

// Reads the integer after "--name" in argv, or returns fallback.
long OptionValue(int argc, char** argv, const char* name, long fallback);
// Reads the text after "--name" in argv, or returns fallback.
std::string OptionText(int argc, char** argv, const char* name, const std::string& fallback);

}  // namespace marovel::bench
