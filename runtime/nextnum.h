#pragma once
// The next representable double in a direction, and the assign-if-changed
// facility through which the integrators learn whether an evaluation changed
// a discrete value.

// Unit roundoff of the integrators: the machine epsilon.
double GetUnitRoundoff();

// The double next to a in the direction of b; the next larger one when
// b == a. Infinities step to the largest finite magnitude or stay.
double NextDouble(double a, double b);

// Assigns value and raises the assignment flag unless a fifth of the change
// is lost in rounding; with the forced switch on it always assigns.
void AssignIfChanged(double* var, double value);
void SetAssignForced();
void ClearAssignForced();
void ClearAssignFlag();
int GetAssignFlag();
