#pragma once
// Slave executables over pipes, master side: starting a slave, the
// handshake, the exchange at every evaluation, the end of the run, and
// running a program to its end. Values travel raw in the machine's layout:
// 8-byte doubles and 4-byte ints, no framing. Every failure of a pipe or a
// process is fatal (StopSimulation(1)) after its messages.
//
// The functions take the submodel's name and the address of its instance
// number, used in messages as "%s instance %d".

// One slave's pipes, owned by the calling submodel. The master writes to
// toSlaveWrite and reads from fromSlaveRead, until the end of the run closes
// them; the other two ends are the slave's, closed here once it has started
// (-1 then).
struct SlavePipes {
  int toSlaveRead;
  int toSlaveWrite;
  int fromSlaveRead;
  int fromSlaveWrite;
};

// The host's reader of a slave's captured output, found under
// "Activate_Pipe_Reading_Thread" (key 0) in the current system's registry:
// it gets the read end of a pipe (and owns it from then on) and the
// stream's number, 2 or 1.
using SlaveOutputReader = void (*)(int readDescriptor, int stream);
extern const char kSlaveOutputReaderName[];  // "Activate_Pipe_Reading_Thread"

// Whole transfers of count values; anything less is fatal.
void PipeReadReals(const int* fd, const int* count, double* values);
void PipeWriteReals(const int* fd, const int* count, const double* values);
void PipeReadInts(const int* fd, const int* count, int* values);
void PipeWriteInts(const int* fd, const int* count, const int* values);

// Starts "<circuit>.slaves_dir/<base>_.exe" (base: the executable name
// after its last "/") with the circuit name and the slave's two descriptors
// as arguments ("-batch" and the run suffix in a batch run), then does the
// handshake: counts compared, parameters sent, confirmation read.
void StartSlave(const char* name, const int* instance, const char* executable, SlavePipes* pipes, int nReal,
                const double* reals, int nInt, const int* ints, int nIn, int nOut, const char* circuit);
// The second entry of StartSlave, with the same arguments.
void StartSlave2(const char* name, const int* instance, const char* executable, SlavePipes* pipes, int nReal,
                 const double* reals, int nInt, const int* ints, int nIn, int nOut, const char* circuit);
// Starts the executable (a leading environment variable expanded) with no
// arguments, the descriptors written to "KIVfileind" in the working
// directory, then does the handshake.
void StartSlaveWithFileind(const char* name, const int* instance, const char* executable, SlavePipes* pipes,
                           int nReal, const double* reals, int nInt, const int* ints, int nIn, int nOut);

// The inputs, then the discontinuity flag.
void SendSlaveInputs(const char* name, const int* instance, SlavePipes* pipes, int nIn, const double* inputs,
                     const int* flag);
// The integer 1, then as SendSlaveInputs.
void SendSlaveStep(const char* name, const int* instance, SlavePipes* pipes, int nIn, const double* inputs,
                   const int* flag);
// The outputs and the slave's answer, which goes to DisconSignalChange.
void ReceiveSlaveOutputs(const char* name, const int* instance, SlavePipes* pipes, int nOut, double* outputs);
// A status first: 0 means the slave has stopped, which stops the run.
void ReceiveSlaveStatusAndOutputs(const char* name, const int* instance, SlavePipes* pipes, int nOut,
                                  double* outputs);
void ExchangeWithSlave(const char* name, const int* instance, SlavePipes* pipes, int nIn, const double* inputs,
                       int nOut, double* outputs, const int* flag);
// The slave's end status after the run: 2 nothing more, 1 a last set of
// outputs and whether it ended well, 0 it had stopped.
void ProcessSlaveAtEnd(const char* name, const int* instance, SlavePipes* pipes, int nOut, double* outputs);

// Runs the program (a leading environment variable expanded) to its end,
// never through a shell: argv (null-terminated, argv[0] included) or, when
// null, the program's name alone. search 1 looks the name up in PATH;
// search 0 needs the file to exist.
void RunProgram(const char* name, const int* instance, const char* program, char* const* argv, int search);
void RunProgramSearch(const char* name, const int* instance, const char* program, char* const* argv);
void RunProgramChecked(const char* name, const int* instance, const char* program, char* const* argv);

// At-end functions: kill and reap a started slave (the argument is its
// process record, released here); close the master's two pipe ends of a
// started slave (the argument is their record, released here), each only
// while its number still leads to that pipe; remove "KIVfileind" when this
// run created it and it is still that file.
void KillSlaveAtEnd(int code, void* process);
void CloseSlavePipesAtEnd(int code, void* ends);
void RemoveFileindAtEnd(int code, int argument);

extern const char kFileindName[];  // "KIVfileind"
