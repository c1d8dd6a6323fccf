/*
 * Keeps a process-wide table of splines and answers indexed calls that evaluate, differentiate,
 * integrate, edit or free them. A call turns its index into a slot, checks its directions or axis,
 * and passes numeric work through Evaluate to the cubic or the linear core. Each evaluation also
 * updates the spline's kept cells, so even a plain value call changes state that later calls start
 * from. Most calls return 1 on success and 0 on refusal, while splextrapol uses its result to
 * report a range exit. Slots live in one vector, so a creation that grows it invalidates earlier
 * SplineSpace pointers, whereas indexes last until their spline is freed.
 */
#include "tables/splines.h"

#include <cstdarg>
#include <new>
#include <vector>

#include "runtime/atend.h"
#include "runtime/discon.h"
#include "runtime/fatal.h"
#include "runtime/print.h"
#include "runtime/timeevents.h"
#include "tables/splinit.h"
#include "tables/spleval.h"

namespace {

// Room for an upper triangle with its diagonal: n axes need n * (n + 1) / 2 entries, so 3 axes
// need 6.
constexpr int kMaxPacked = kMaxSplineAxes * (kMaxSplineAxes + 1) / 2;

// Process-wide: the registry of splines, made by the first creation.
struct SplineRegistryState {
  // The position here is the index callers hold, so a freed slot stays in place and the others
  // keep their numbers.
  std::vector<SplineSpace> slots;
  bool made = false;
};
SplineRegistryState g_splines;

size_t At(int i) { return static_cast<size_t>(i); }

// Both must be empty: a slot whose creation stopped halfway with axes already sized would still
// count as taken.
bool IsFree(const SplineSpace& s) { return s.axes.empty() && s.values.empty(); }

void FreeAllAtEnd(int code, int) { splfreeall(code); }

int Count() { return static_cast<int>(g_splines.slots.size()); }

// Returns null so that a lookup can end with this call. Out of line and cold, it keeps the message
// code away from the path each evaluation takes.
[[gnu::noinline, gnu::cold]] SplineSpace* RefuseIndex(int index, const char* function) {
  PrintMessage(stderr, "\n\nCall to %s with invalid index %d\n", function, index);
  return nullptr;
}

// The spline at *index, or null after the function's invalid-index message.
SplineSpace* InRange(const int* index, const char* function) {
  const int i = *index;
  if (i < 0 || i >= Count()) return RefuseIndex(i, function);
  return &g_splines.slots[At(i)];
}

// As InRange, refusing a freed spline the same way.
inline SplineSpace* Live(const int* index, const char* function) {
  const int i = *index;
  if (i < 0 || i >= Count() || IsFree(g_splines.slots[At(i)])) return RefuseIndex(i, function);
  return &g_splines.slots[At(i)];
}

// Kind 2 goes to the cubic core, the other kinds to the linear one. directions may be null except
// in the two derivative modes that read it, and out may be null except for gradient and Hessian.
double Evaluate(SplineSpace* s, const double* x, int mode, const int* directions, double* out) {
  int* kept = s->keptState.data();
  if (s->kind == 2) return CubicSplineEval(s, x, mode, directions, kept, out);
  return LinearSplineEval(s, x, mode, directions, kept, out);
}

// Directions count from 1 over the caller's axes, including those set aside at creation. A
// set-aside axis therefore passes here, and the cores give 0 for its derivative.
bool ValidDirection(const SplineSpace* s, int direction, const char* format) {
  if (direction >= 1 && direction <= s->ndimGiven) return true;
  PrintMessage(stderr, format, direction);
  return false;
}

bool ValidDirections(const SplineSpace* s, const int* directions, const char* function) {
  if (directions[0] < 1 || directions[0] > s->ndimGiven) {
    PrintMessage(stderr, "\n\nCall to %s with invalid first direction : %d\n", function, directions[0]);
    return false;
  }
  if (directions[1] < 1 || directions[1] > s->ndimGiven) {
    PrintMessage(stderr, "\n\nCall to %s with invalid second direction : %d\n", function, directions[1]);
    return false;
  }
  return true;
}

// The coordinates of a "v" call, one pointer each.
void ReadCoordinates(va_list args, int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = *va_arg(args, const double*);
}

void WriteResults(va_list args, int n, const double* v) {
  for (int i = 0; i < n; ++i) *va_arg(args, double*) = v[i];
}

// Steps are flat within a cell, so kind 0 gets zeros without an evaluation, which also leaves the
// kept cells as they were.
int Gradient(SplineSpace* s, const double* x, double* out) {
  if (s->kind == 0) {
    for (int i = 0; i < s->ndimGiven; ++i) out[i] = 0;
    return 1;
  }
  Evaluate(s, x, kSplineGradient, nullptr, out);
  return 1;
}

int SecondDerivative(SplineSpace* s, const int* directions, const double* x, double* out) {
  // A multilinear cell is straight along each single axis, so only a mixed pair of directions can
  // give a nonzero result and needs the core.
  if (s->kind == 0 || (s->kind == 1 && directions[0] == directions[1])) {
    *out = 0;
    return 1;
  }
  *out = Evaluate(s, x, kSplineDeriv2, directions, nullptr);
  return 1;
}

int Hessian(SplineSpace* s, const double* x, double* out) {
  const int n = s->ndimGiven;
  // With one effective axis a linear spline has no mixed pair left, so the whole triangle is zero.
  // Its size still follows ndimGiven: 3 given axes with 1 effective one write 6 zeros.
  if (s->kind == 0 || (s->kind == 1 && s->ndim == 1)) {
    for (int i = 0; i < n * (n + 1) / 2; ++i) out[i] = 0;
    return 1;
  }
  Evaluate(s, x, kSplineHessian, nullptr, out);
  return 1;
}

}  // namespace

// Gives null without a message when out of range, but does return a freed slot. The pointer holds
// only until the slot vector grows or is released.
SplineSpace* GetSplineSpace(int index) {
  return index >= 0 && index < Count() ? &g_splines.slots[At(index)] : nullptr;
}

int GetSplineCount() { return Count(); }

// Sizes the storage of a new spline and returns it for the caller to fill. The lowest free slot is
// used before the table grows, so the index of a freed spline can come back naming another one.
SplineSpace* CreateSplineSpace(int dim, const int* sizes) {
  int slot = -1;
  if (!g_splines.made) {
    try {
      g_splines.slots.assign(1, SplineSpace());
    } catch (const std::bad_alloc&) {
      g_splines.slots.clear();
      MemoryError("CreateLinearSplineSpace");
    }
    g_splines.made = true;
    // Installed along with the first slot, so a process that makes no spline registers no exit
    // handler.
    InstallAtEnd(&FreeAllAtEnd, 0);
    slot = 0;
  } else {
    for (int i = 0; i < Count() && slot < 0; ++i)
      if (IsFree(g_splines.slots[At(i)])) slot = i;
    if (slot < 0) {
      try {
        g_splines.slots.emplace_back();
      } catch (const std::bad_alloc&) {
        MemoryError("CreateLinearSplineSpace");
      }
      slot = Count() - 1;
    }
  }
  SplineSpace& s = g_splines.slots[At(slot)];
  s = SplineSpace();
  s.index = slot;
  const char* routine = "CreateLinearSplineSpace";
  try {
    s.axes.resize(At(dim));
    // The table holds one value per grid point, the product of the axis sizes: sizes 3 and 4 give
    // 12.
    size_t points = 1;
    for (int k = 0; k < dim; ++k) {
      s.axes[At(k)].resize(At(sizes[k]));
      points *= At(sizes[k]);
    }
    // From here on a failed allocation is reported under the second name; the axes above report
    // the first.
    routine = "CreateSplineSpace";
    s.values.resize(points);
    s.sizes.resize(At(dim));
    s.axisOrder.resize(At(dim));
    s.axisPosition.resize(At(dim));
    s.codes.resize(At(2 * dim));
    // Two halves: the first dim entries keep the cell of each axis, the next dim the period count
    // of each cyclic axis.
    s.keptState.resize(At(2 * dim));
    s.timeAxis.resize(At(dim));
    // One entry per corner of a cell, 2 to the power dim: 3 axes need 8.
    s.work.resize(At(1) << dim);
    s.interval.resize(At(dim));
    s.coord.resize(At(dim));
    s.strides.resize(At(dim));
    s.powers4.resize(At(dim));
    s.rangeState.resize(At(dim));
  } catch (const std::bad_alloc&) {
    // Dropping what was already allocated makes the slot read as free again, so a later creation
    // can take it.
    s = SplineSpace();
    s.index = slot;
    MemoryError(routine);
  }
  return &s;
}

int spleval(const int* index, const double* x, double* out) {
  SplineSpace* s = Live(index, "spleval");
  if (!s) return 0;
  *out = Evaluate(s, x, kSplineValue, nullptr, nullptr);
  return 1;
}

// After the index come one pointer per given axis, set-aside axes included, and then the result
// pointer.
int splevalv(const int* index, ...) {
  SplineSpace* s = Live(index, "splevalv");
  if (!s) return 0;
  double x[kMaxSplineAxes];
  va_list args;
  va_start(args, index);
  ReadCoordinates(args, s->ndimGiven, x);
  double* out = va_arg(args, double*);
  va_end(args);
  *out = Evaluate(s, x, kSplineValue, nullptr, nullptr);
  return 1;
}

int splevald(const int* index, const int* direction, const double* x, double* out) {
  SplineSpace* s = Live(index, "splevald");
  if (!s || !ValidDirection(s, *direction, "\n\nCall to splevald with invalid direction %d\n")) return 0;
  // A step table is refused here with 0 and *out left unwritten, unlike the gradient and second
  // derivative calls, which succeed with zeros.
  if (s->kind == 0) return 0;
  *out = Evaluate(s, x, kSplineDeriv, direction, nullptr);
  return 1;
}

int splevalvd(const int* index, const int* direction, ...) {
  SplineSpace* s = Live(index, "splevalvd");
  if (!s || !ValidDirection(s, *direction, "\n\nCall to splevalvd with invalid direction %d\n")) return 0;
  if (s->kind == 0) return 0;
  double x[kMaxSplineAxes];
  va_list args;
  va_start(args, direction);
  ReadCoordinates(args, s->ndimGiven, x);
  double* out = va_arg(args, double*);
  va_end(args);
  *out = Evaluate(s, x, kSplineDeriv, direction, nullptr);
  return 1;
}

int splevalalld(const int* index, const double* x, double* gradient) {
  SplineSpace* s = Live(index, "splevalalld");
  return s ? Gradient(s, x, gradient) : 0;
}

int splevalvalld(const int* index, ...) {
  SplineSpace* s = Live(index, "splevalvalld");
  if (!s) return 0;
  double x[kMaxSplineAxes], g[kMaxSplineAxes];
  va_list args;
  va_start(args, index);
  ReadCoordinates(args, s->ndimGiven, x);
  Gradient(s, x, g);
  WriteResults(args, s->ndimGiven, g);
  va_end(args);
  return 1;
}

int splevald2(const int* index, const int* directions, const double* x, double* out) {
  SplineSpace* s = Live(index, "splevald2");
  if (!s || !ValidDirections(s, directions, "splevald2")) return 0;
  return SecondDerivative(s, directions, x, out);
}

int splevalvd2(const int* index, const int* directions, ...) {
  SplineSpace* s = Live(index, "splevalvd2");
  if (!s || !ValidDirections(s, directions, "splevalvd2")) return 0;
  double x[kMaxSplineAxes];
  va_list args;
  va_start(args, directions);
  ReadCoordinates(args, s->ndimGiven, x);
  double* out = va_arg(args, double*);
  va_end(args);
  return SecondDerivative(s, directions, x, out);
}

int splevalalld2(const int* index, const double* x, double* out) {
  SplineSpace* s = Live(index, "splevalalld2");
  return s ? Hessian(s, x, out) : 0;
}

int splevalvalld2(const int* index, ...) {
  SplineSpace* s = Live(index, "splevalvalld2");
  if (!s) return 0;
  double x[kMaxSplineAxes], h[kMaxPacked];
  va_list args;
  va_start(args, index);
  ReadCoordinates(args, s->ndimGiven, x);
  Hessian(s, x, h);
  const int n = s->ndimGiven;
  WriteResults(args, n * (n + 1) / 2, h);
  va_end(args);
  return 1;
}

// The first call builds the cumulative integrals and later ones reuse them, until splsetpt
// discards them.
int splevali(const int* index, const double* x, double* out) {
  SplineSpace* s = Live(index, "splevali");
  if (!s) return 0;
  if (s->ndim > 1) {
    PrintMessage(stderr, "\n\nCall to splevali with spline of dimension greater than 1.\n");
    return 0;
  }
  if (s->kind == 2) {
    PrintMessage(stderr, "\n\nCall to splevali for cubic spline.\n");
    return 0;
  }
  // The one coordinate feeds the effective axis; the others are not read.
  double full[kMaxSplineAxes] = {};
  // If only the caller's second of three axes is effective, axisOrder[0] is 1 and *x lands in
  // full[1].
  full[s->axisOrder[0]] = *x;
  *out = Evaluate(s, full, kSplineIntegral, nullptr, nullptr);
  return 1;
}

int splreorder(const int* index, const int* order) {
  SplineSpace* s = InRange(index, "splreorder");
  if (!s) return 0;
  if (IsFree(*s)) {
    PrintMessage(stderr, "\n\nThe spline %d seems to be freed.\n", *index);
    return 0;
  }
  // Entries in range with no repeat must form a permutation. For 3 axes, 0 2 2 fails at its last
  // entry, before anything has been reordered.
  bool seen[kMaxSplineAxes] = {};
  for (int i = 0; i < s->ndim; ++i) {
    const int k = order[i];
    if (k < 0 || k >= s->ndim || seen[k]) {
      PrintMessage(stderr, "\n\nCall to splreorder with an order that is not a permutation of 0 to %d.\n",
                   s->ndim - 1);
      return 0;
    }
    seen[k] = true;
  }
  ReorderSplineAxes(s, order);
  return 1;
}

int splsetpt(const int* index, const int* point, const double* value) {
  SplineSpace* s = Live(index, "splsetpt");
  if (!s) return 0;
  // A cubic spline evaluates from stored derivative data or cell blocks, which writing a single
  // value would leave out of step with the table.
  if (s->kind == 2) {
    PrintMessage(stderr, "\n\nCall to splsetpt for cubic spline.\n");
    return 0;
  }
  for (int k = 0; k < s->ndim; ++k)
    if (point[k] < 0 || point[k] >= s->sizes[At(k)]) {
      PrintMessage(stderr, "\n\nCall to splsetpt with point index %d outside 0 to %d on axis %d.\n", point[k],
                   s->sizes[At(k)] - 1, k + 1);
      return 0;
    }
  s->values[At(spl_linear_index(point, s->sizes.data(), s->ndim))] = *value;
  s->integrals = std::vector<double>();  // made again from the new table when asked
  return 1;
}

// The axis counts from 0 over the effective axes, unlike the directions of the derivative calls.
// On a marked axis, a cell change under locking can register a time event instead of signalling a
// change.
int splxtime(const int* index, const int* axis, const int* flag) {
  SplineSpace* s = InRange(index, "splxtime");
  if (!s) return 0;
  if (*axis < 0 || *axis >= s->ndim) {
    PrintMessage(stderr, "\n\nCall to splxtime with invalid axis index %d\n", *axis);
    return 0;
  }
  if (*flag && s->codes[At(2 * *axis)] == 3) return 1;  // a cyclic axis never marks time
  s->timeAxis[At(*axis)] = *flag;
  return 1;
}

// State is 1 above hi, -1 below lo and 0 between, both ends included. It is rewritten only in an
// initialising call; otherwise it stays frozen and a mismatch is signalled. With 0 to 10 and state
// 0, x = 10.5 signals a change, and the state becomes 1 at the next initialising call.
void ClampWithEvents(double x, double lo, double hi, int* state) {
  if (GetDisconCallFlag() == kDisconInit) {
    *state = x > hi ? 1 : (x < lo ? -1 : 0);
    return;
  }
  const bool moved = (*state == 1 && x <= hi) || (*state == -1 && x >= lo) || (*state == 0 && (x < lo || x > hi));
  const int change = moved ? 1 : 0;
  DisconSignalChange(&change);
}

// Returns 1 when some axis has newly gone outside its table or jumped from one side to the other.
// Staying outside or coming back gives 0, as does a bad index or a freed spline. x is only read.
int splextrapol(const int* index, const double* x) {
  SplineSpace* s = InRange(index, "splextrapol");
  if (!s || IsFree(*s)) return 0;
  int left = 0;
  for (int i = 0; i < s->ndim; ++i) {
    const std::vector<double>& axis = s->axes[At(i)];
    int& state = s->rangeState[At(i)];
    // Saved because ClampWithEvents overwrites the state, and only a transition counts as leaving.
    const int before = state;
    ClampWithEvents(x[s->axisOrder[At(i)]], axis.front(), axis.back(), &state);
    if (state != 0 && state != before) left = 1;
  }
  return left;
}

int splfree(const int* index) {
  SplineSpace* s = InRange(index, "splfree");
  if (!s) return 0;
  // Freeing twice succeeds, which lets splfreeall run over every slot without checking.
  if (IsFree(*s)) return 1;
  // The assignment below resets every field, so the slot's own number is carried across it.
  const int slot = s->index;
  *s = SplineSpace();
  s->index = slot;
  return 1;
}

void splfreeall(int) {
  for (int i = 0; i < Count(); ++i) splfree(&i);
  g_splines.slots = std::vector<SplineSpace>();
  // The next creation then starts over at slot 0 and installs the exit handler again. Indexes
  // handed out earlier no longer name their splines.
  g_splines.made = false;
}
