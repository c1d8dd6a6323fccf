#pragma once
// Ends the run a test left open, as a real run ends: a live FMI instance is
// terminated and freed as a host does it, and a system still current goes
// through the native termination (statistics, at-end functions, release).
// A stop raised at the end fails the case; the system is released all the
// same. The print hook in place before is kept (the FMI one goes with its
// instance). Every unit test binary does this after each case (runend.cpp),
// and then puts the print hook, the process-wide solver settings and the
// model's parameters back to their values of load, so that the next case
// starts as a new run in a new process would. A fixture calls it in place
// of freeing its system; a test calls it to make two runs in one process.
struct GlobalSystem;

void EndTestRun();
// The same for the given system, made current first; the pointer is null
// afterwards.
void EndTestRun(GlobalSystem*& system);
