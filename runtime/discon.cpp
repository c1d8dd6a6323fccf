#include "runtime/discon.h"

#include <cstring>
#include <new>

#include "runtime/atend.h"
#include "runtime/disclog.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/print.h"
#include "runtime/timeevents.h"
#include "runtime/nextnum.h"

namespace {

void CopyBounded(char* destination, size_t size, const char* source) {
  if (!destination || size == 0) return;
  if (!source) source = "";
  size_t n = std::strlen(source);
  if (n > size - 1) n = size - 1;
  std::memcpy(destination, source, n);
  destination[n] = '\0';
}

// Two representable doubles below x.
double SecondDoubleBelow(double x) {
  double y = NextDouble(x, -2.0 * (x < 0 ? -x : x) - 1.0);
  return NextDouble(y, -2.0 * (y < 0 ? -y : y) - 1.0);
}

}  // namespace

DisconState* GetDisconState() {
  GlobalSystem* s = GetGlobalSystem();
  return s ? s->discon.get() : nullptr;
}

void ResetDisconState(int, void* record) {
  DisconState* ds = static_cast<DisconState*>(record);
  if (!ds) return;
  std::memset(ds, 0, sizeof(DisconState));
  ds->targetTimeHard = 1;
  ds->windowActive = 1;
  ds->firstPanic = 1;
  for (int i = 0; i < kDisconMessageSlots; ++i) ds->messageOrder[i] = i;
}

DisconState* InitDisconState(GlobalSystem* system) {
  if (system && system->discon) {
    ResetDisconState(0, system->discon.get());
    return system->discon.get();
  }
  DisconState* ds = new (std::nothrow) DisconState();
  if (!ds) MemoryError("InitDisconState");
  ResetDisconState(0, ds);
  if (system) {
    system->discon = Own(ds, &FreeDisconState);
    InstallAtEndPtrSys(system, &ResetDisconState, ds);
  }
  return ds;
}

void FreeDisconState(DisconState* record) { delete record; }

void GetDisconFlagPointers(int** flagAtCall, int** mergedFlag) {
  DisconState* ds = GetDisconState();
  if (flagAtCall) *flagAtCall = ds ? &ds->flagAtCall : nullptr;
  if (mergedFlag) *mergedFlag = ds ? &ds->mergedFlag : nullptr;
}

void SetDisconFlags(const int* value) {
  DisconState* ds = GetDisconState();
  if (!ds || !value) return;
  ds->mergedFlag = *value;
  ds->flagAtCall = *value;
}

int GetDisconCallFlag() {
  DisconState* ds = GetDisconState();
  return ds ? ds->flagAtCall : 0;
}

int GetDisconFlag() {
  DisconState* ds = GetDisconState();
  return ds ? ds->mergedFlag : 0;
}

namespace {
// What a submodel's flag asks beyond a normal evaluation: a panic, a wrong
// value, a discontinuity. Out of line, so that the normal case stays short.
[[gnu::noinline]] void ProcessRaisedSubmodelFlag(DisconState* ds, int& e, int& s, int c, const char* name,
                                                 int instance, int* panicHandled) {
  // A panic request is reported once per evaluation, by the submodel that
  // raised it; nothing is merged from there on.
  if (ds->panicRequested && *panicHandled == 0) {
    *panicHandled = 1;
    if (!ds->messagesSuppressed) RecordDisconMessage(kDisconMsgPanic, name, instance);
    return;
  }
  if (*panicHandled == 1) return;

  if (s < c || s > kDisconTimeSmooth) {
    PrintMessage(stderr, "Submodel has set discontinuity flag to incorrect value %d\n", s);
    PrintMessage(stderr, "Old value was %d\n", e);
    PrintMessage(stderr, "Terminating program\n\n");
    StopSimulation(1);
  }
  if (s < kDisconHard) return;

  if (!ds->messagesSuppressed) {
    if (s == kDisconTimeHard || s == kDisconTimeSmooth) {
      const int count = ds->parametersChanged ? RecordDisconMessage(kDisconMsgInputChange, "DYNAMIC_INPUT_CHANGE", 0)
                                              : RecordDisconMessage(kDisconMsgSubmodel, name, instance);
      // The message belongs just before the event, where the restart starts.
      const double at = s == kDisconTimeHard ? GetTimeDiscon() : GetTimeSmoothDiscon();
      ds->messageTimeByAge[count - 1] = SecondDoubleBelow(at);
    } else {
      RecordDisconMessage(kDisconMsgSubmodel, name, instance);
    }
  }

  switch (s) {
    case kDisconHard:
      if (e != kDisconTimeHard && e != kDisconTimeSmooth) e = kDisconHard;
      break;
    case kDisconSmooth:
      if (e != kDisconHard && e != kDisconLinearise && e != kDisconTimeHard && e != kDisconTimeSmooth) e = kDisconSmooth;
      break;
    case kDisconLinearise:
      if (e != kDisconHard) e = kDisconLinearise;
      break;
    case kDisconTimeHard:
      e = kDisconTimeHard;
      break;
    case kDisconTimeSmooth:
      e = kDisconTimeSmooth;
      break;
    default:
      break;
  }
  s = c;
}
}  // namespace

void ProcessSubmodelDisconFlag(int* evaluationFlag, int* submodelFlag, const int* callFlag, const char* name,
                               int instance, int* panicHandled) {
  DisconState* ds = GetDisconState();
  if (!ds || !evaluationFlag || !submodelFlag || !callFlag || !panicHandled) return;
  const int s = *submodelFlag;
  const int c = *callFlag;
  // The normal case: no panic, nothing handled, a flag in range below a
  // discontinuity.
  if (!ds->panicRequested && *panicHandled != 1 && s >= c && s < kDisconHard) return;
  ProcessRaisedSubmodelFlag(ds, *evaluationFlag, *submodelFlag, c, name, instance, panicHandled);
}

void SetParamChangedFlag() {
  if (DisconState* ds = GetDisconState()) ds->parametersChanged = 1;
}

void ClearParamChangedFlag() {
  if (DisconState* ds = GetDisconState()) ds->parametersChanged = 0;
}

int GetParamChangedFlag() {
  DisconState* ds = GetDisconState();
  return ds ? ds->parametersChanged : 0;
}

void SuppressDisconMessages() {
  if (DisconState* ds = GetDisconState()) ds->messagesSuppressed = 1;
}

void AllowDisconMessages() {
  if (DisconState* ds = GetDisconState()) ds->messagesSuppressed = 0;
}

int RecordDisconMessage(int type, const char* name, int instance) {
  DisconState* ds = GetDisconState();
  if (!ds) return 0;
  if (ds->messageCount < kDisconMessageSlots) {
    ++ds->messageCount;
  } else {
    // Drop the oldest; its slot follows the newest one in the ring.
    for (int k = 0; k < kDisconMessageSlots - 1; ++k) {
      ds->messageOrder[k] = ds->messageOrder[k + 1];
      ds->messageTimeByAge[k] = ds->messageTimeByAge[k + 1];
    }
    ds->messageOrder[kDisconMessageSlots - 1] = (ds->messageOrder[kDisconMessageSlots - 1] + 1) % kDisconMessageSlots;
  }
  const int count = ds->messageCount;
  if (count > ds->messagesHeld) ds->messagesHeld = count;
  const int slot = ds->messageOrder[count - 1];
  CopyBounded(ds->messageName[slot], kDisconMessageNameSize, name);
  ds->messageType[slot] = type;
  ds->messageInstance[slot] = instance;
  ds->messageTimeByAge[count - 1] = ds->messageTime;
  return count;
}

void TruncateDisconMessages(double t) {
  DisconState* ds = GetDisconState();
  if (!ds) return;
  ds->messageTime = t;
  if (ds->messagesSuppressed) return;
  // The common case, every check evaluation of a step: the newest message
  // lies before t, and then nothing is dropped whatever the others hold.
  if (ds->messageCount == 0 || ds->messageTimeByAge[ds->messageCount - 1] < t) return;
  int j = 0;
  while (j < ds->messageCount && !(t <= ds->messageTimeByAge[j])) ++j;
  if (j == ds->messageCount) return;
  for (int k = j + 1; k < ds->messageCount; ++k)
    if (ds->messageTimeByAge[k] < t) j = k + 1;
  ds->messageCount = j;
}

void CountDisconMessage() {
  DisconState* ds = GetDisconState();
  if (!ds || ds->messagesSuppressed) return;
  if (ds->messageCount < kDisconMessageSlots && ds->messageCount < ds->messagesHeld) ++ds->messageCount;
}

double GetDisconMessageTime() {
  DisconState* ds = GetDisconState();
  return ds ? ds->messageTime : 0.0;
}

void FormatDisconMessageSized(int age, char* text, size_t textSize, int* type, char* name, size_t nameSize,
                              int* instance) {
  if (text && textSize > 0) text[0] = '\0';
  DisconState* ds = GetDisconState();
  if (!ds || age < 0 || age >= kDisconMessageSlots) {
    if (type) *type = -1;
    return;
  }
  const int slot = ds->messageOrder[age];
  const int slotType = ds->messageType[slot];
  if (type) *type = slotType;
  switch (slotType) {
    case kDisconMsgInputChange:
      CopyBounded(text, textSize, "User triggered discontinuity at ");
      CopyBounded(name, nameSize, "MODEL_INPUT_CHANGE");
      if (instance) *instance = 0;
      break;
    case kDisconMsgSubmodel:
    case kDisconMsgPanic:
      if (text && textSize > 0)
        std::snprintf(text, textSize,
                      slotType == kDisconMsgSubmodel ? "%s instance %d discontinuity at "
                                                     : "%s instance %d request for panic step reduction at ",
                      ds->messageName[slot], ds->messageInstance[slot]);
      CopyBounded(name, nameSize, ds->messageName[slot]);
      if (instance) *instance = ds->messageInstance[slot];
      break;
    case kDisconMsgUnknown:
      CopyBounded(text, textSize, "Discontinuity in unknown submodel ");
      break;
    default:
      PrintMessage(stderr, "error in discontinuities handling, the disc. type is unknown \n");
      PrintMessage(stderr, "Terminating the program\n\n");
      StopSimulation(1);
  }
}

void FormatDisconMessage(int age, char* text, int* type, char* name, int* instance) {
  FormatDisconMessageSized(age, text, kDisconMessageTextSize, type, name, kDisconMessageNameBufferSize, instance);
}

void PrintDisconMessages(int advice) {
  DisconState* ds = GetDisconState();
  if (!ds || ds->messageCount == 0) return;
  PrintMessage(stderr, "The last %d discontinuity messages were:\n\n", ds->messageCount);
  for (int k = 0; k < ds->messageCount; ++k) {
    char text[kDisconMessageTextSize];
    char name[kDisconMessageNameBufferSize];
    int type = 0;
    int instance = 0;
    FormatDisconMessageSized(k, text, sizeof text, &type, name, sizeof name, &instance);
    PrintMessage(stderr, "   %s %g s\n", text, ds->messageTimeByAge[k]);
  }
  if (advice) {
    PrintMessage(stderr, "\n");
    PrintMessage(stderr, "There is probably an error in your model.\n\n");
    PrintMessage(stderr, "IF YOU HAVE JUST ADDED A NEW SUBMODEL,\n");
    PrintMessage(stderr, "CHECK THE DISCONTINUITY HANDLING.\n\n");
    PrintMessage(stderr, "However, you could try the following:\n\n");
    PrintMessage(stderr, "(i)   Restart the run as a continuation run.\n");
    PrintMessage(stderr, "(ii)  Restart the run as a continuation run\n");
    PrintMessage(stderr, "      with a REDUCED tolerance.\n");
    PrintMessage(stderr, "(iii) Repeat the whole run from the beginning\n");
    PrintMessage(stderr, "      with a REDUCED tolerance.\n\n");
  } else {
    PrintMessage(stderr, "\n\nYour system may not have an equilibrium state.\n\n");
  }
}

void PrintLastDisconMessage(FILE* stream) {
  DisconState* ds = GetDisconState();
  if (!ds || ds->messageCount == 0) return;
  char text[kDisconMessageTextSize];
  char name[kDisconMessageNameBufferSize];
  int type = 0;
  int instance = 0;
  FormatDisconMessageSized(ds->messageCount - 1, text, sizeof text, &type, name, sizeof name, &instance);
  PrintMessage(stream, "%s", text);
}

void LogLastDisconMessage() {
  DisconState* ds = GetDisconState();
  if (!ds || !DISCLOG_IsOn() || ds->messageCount == 0) return;
  char text[kDisconMessageTextSize];
  char name[kDisconMessageNameBufferSize] = "";
  int type = 0;
  int instance = 0;
  FormatDisconMessageSized(ds->messageCount - 1, text, sizeof text, &type, name, sizeof name, &instance);
  DISCLOG_Add(type, name, instance);
}

void RequestPanicStep() {
  DisconState* ds = GetDisconState();
  if (!ds) return;
  ds->panicRequested = 1;
  if (ds->firstPanic == 1 || ds->currentTime > ds->lastPanicTime) {
    ++ds->panicCount;
    ds->firstPanic = 0;
    ds->lastPanicTime = ds->currentTime;
  }
}

int TakePanicStepRequest() {
  DisconState* ds = GetDisconState();
  if (!ds || !ds->panicRequested) return 0;
  ds->panicRequested = 0;
  return 1;
}

int GetPanicStepCount() {
  DisconState* ds = GetDisconState();
  return ds ? ds->panicCount : 0;
}
