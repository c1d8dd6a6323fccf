#pragma once
// The process-wide CPU and wall-clock timer of a run.

// mode 0 starts the timer (result 0); any other mode measures; mode 2 also
// prints the CPU time. Returns the CPU time in seconds.
double CpuTimer(int mode);
// The timer as at load, not started: a run that stops before it starts its
// own then reports no time, whatever an earlier run of the process left.
void ResetCpuTimer();
void PrintCpuTime(double seconds);
double GetLastCpuTime();
double GetLastElapsedTime();
// The wall-clock millisecond tick count times 0.001.
double GetTickSeconds();
