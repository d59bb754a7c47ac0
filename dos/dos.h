// What the DOS platform (platform/platform_dos.cpp) has of the DOS runtime
// below it: the program runs in 32-bit protected mode, in a flat segment of
// its own, and reaches DOS and the BIOS through one call that goes back to
// real mode for an interrupt, with one buffer below 1 MB for what the call
// reads or writes. The rest of the program never sees a segment.
#pragma once

#include <cstddef>
#include <cstdint>

// The registers of a real-mode call, in the order DPMI's "simulate real
// mode interrupt" (INT 31h AX=0300h) takes them, so that the same block
// serves the loader's own switch and a DPMI host.
struct RealRegisters {
    uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
    uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
};
static_assert(offsetof(RealRegisters, flags) == 0x20 && offsetof(RealRegisters, ss) == 0x30);
static_assert(sizeof(RealRegisters) == 0x34, "the stride of the loader's blocks of calls");

constexpr uint16_t CARRY_FLAG = 0x0001;

// Issues INT `vector` in real mode with `regs`, and returns with what the
// interrupt left in them. Interrupts are enabled while it runs.
void DosInterrupt(uint8_t vector, RealRegisters& regs);

// INT 21h with AX and the other registers as given: the carry flag set
// means an error, whose code is then in AX.
inline bool DosCall(RealRegisters& regs) {
    DosInterrupt(0x21, regs);
    return (regs.flags & CARRY_FLAG) == 0;
}

// INT 21h with each register block in turn, up to the first that fails
// (carry), in one trip to real mode where the program's own switch makes
// them (a host switches for each): returns how many were made, each before
// the last with success, the last with its carry flag telling. For a few
// calls that go together: a lock, the read of what it locked, the unlock.
size_t DosCalls(RealRegisters* regs, size_t count);

// How many trips to real mode (calls, interrupts) were made so far: what a
// call left in the transfer buffer is there until the next.
uint32_t DosCallsMade();

// Told of each trip to real mode before it is made, where a benchmark build
// sets it (bench/dos_figures.cpp): INT `vector` with each of the `count`
// register blocks in turn (none for an idle wait). Null in the program.
extern void (*DosTripWatch)(uint8_t vector, const RealRegisters* regs, size_t count);

// The buffer below 1 MB through which DOS calls pass their data: its real-
// mode segment (its offset is 0) and its size.
uint16_t TransferSegment();
constexpr size_t TRANSFER_SIZE = 16384;

// Not DOS's: a write of which DOS took fewer bytes than it was given (a
// full disk).
constexpr uint16_t DOS_SHORT_WRITE = 0xFF00;

// Writes bytes to a DOS handle (INT 21h AH=40h) through the transfer
// buffer, "\n" as CR LF when `text`: 0, the error DOS gave (AX), or
// DOS_SHORT_WRITE.
uint16_t DosWrite(uint16_t handle, const char* bytes, size_t count, bool text);

// Copies to and from memory below 1 MB (or any linear address).
void CopyToLinear(uint32_t linear, const void* from, size_t count);
void CopyFromLinear(void* to, uint32_t linear, size_t count);
uint32_t ReadLinearDword(uint32_t linear);

// Whether Ctrl-C or Ctrl-Break was pressed since the last time this was
// asked: DOS then calls INT 23h, whose handler only takes note. True once
// at most: the run then ends. Where the program makes no DOS call for a
// while, the runtime ends the run itself with std::exit(1) at the next
// timer tick (on plain DOS; under a DPMI host from the timer's frame where
// it is the program's, else from the fault of the program's data limit,
// cut for the purpose: modes.asm).
bool BreakPressed();
// While breaks are held, a Ctrl-C that comes between DOS calls only stays
// noted, for BreakPressed: a change that must not be cut in two (the
// renames that replace a report) is made whole first, and the full screen
// takes it as a key. Holds nest: each HoldBreaks(true) is ended by one
// HoldBreaks(false).
void HoldBreaks(bool held);
// Where breaks are not held, a Ctrl-C or Ctrl-Break noted ends the run now,
// as at the next timer tick: for the runtime's own long loops (qsort), which
// a host's timer may not stop.
void DosEndRunOnBreak();

// The code that DOS gave the critical error handler (INT 24h, DI's low
// byte: 00h write protected, 02h not ready, 0Ch general failure, ...) for
// the last critical error since this was asked, or -1. The call that met
// it failed with error 53h ("fail on INT 24h").
int TakeCriticalError();

// Gives the processor away until the next interrupt (the next timer tick
// at the latest): the time slice of a multitasker that offers one, else a
// halt where the program may halt.
void DosIdle();

// Ends the program with the exit code, back in real mode, with its
// extended memory given back.
[[noreturn]] void DosTerminate(int code);

// For the C library's start: the program segment prefix (the command
// line), and the size of the program's memory from offset 0.
uint16_t ProgramSegmentPrefix();
// The segment of the environment, as the program's PSP had it at its start
// (a DPMI host makes the PSP's a selector on its first switch).
uint16_t EnvironmentSegment();
uint32_t ArenaSize();
