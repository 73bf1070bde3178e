#pragma once
// The fatal-fault handler of the crash guard. On SIGSEGV, SIGBUS, SIGFPE,
// SIGILL or SIGABRT it writes one dump into an open file, then lets the
// signal end the process as it would have without the handler:
//
//   Fatal error: Segmentation fault (signal 11) at address 0x10 in thread 4242
//    Current thread 4242 [vesk] (most recent call first):
//      /path/vesk(+0x1f2e3) [0x55d1c8a1f2e3]
//      ...
//    Thread 4243 [worker] (most recent call first):
//      ...
//
// Only the head line starts without a space and contains "Fatal". The
// faulting thread's stack is written first; then every other thread of the
// process is asked, one at a time, with a real-time signal, to write its own
// stack (a thread that does not answer within a short wait, because it blocks
// signals or is stuck, gets a line saying so).
namespace vesk::boot {

// Starts writing dumps into `fd` (which stays owned by the caller). The
// calling thread also gets an alternate signal stack, so a stack overflow on
// it is dumped too. False when the handlers could not be installed.
bool enable_fault_handler(int fd) noexcept;
// Puts back the handlers that were in force before.
void disable_fault_handler() noexcept;
bool fault_handler_enabled() noexcept;

// Lets an abort end the process without a dump: for a failure that has
// already been written to the crash log before the runtime aborts.
void skip_abort_dump() noexcept;

}  // namespace vesk::boot
