// The test seam of VARSEAMS.EXE, a build of the DOS program for tests only:
// it is the real program with this file linked in, which tells each step
// that the run reaches (Platform.phase) to the tests' resident helpers, so
// that CTRLC.COM presses its key when the run is at that step, never at a
// moment of a timed run, which a busy machine would move.
//
//   INT 2Fh AX=10FBh, BL the step (0 the scan, 1 the sorting, 2 the names
//   read again, 3 the report begun: RunPhase's order)
//
// A DOS without a helper that answers it passes the call on untouched.
//
//   VARNOK_UNSEEN_BREAK=step  at that step (its number, as above) a Ctrl-C
//                        is noted as the loader's handlers note one, and
//                        the processor's interrupts are turned off (on the
//                        program's own switch, which runs it in ring 0): no
//                        interrupt can stop the program then (as under a
//                        DPMI host whose timer cannot reach it), and only
//                        the program's own look for a break, or its next
//                        DOS call, ends the run.
#include <cstdlib>

#include "dos/dos.h"
#include "platform/platform.h"

extern "C" uint32_t dos_loader_info;

namespace {

constexpr uint16_t PHASE_CALL = 0x10FB;
constexpr uint32_t INFO_BREAK = 0x12;  // in the loader's block (data.inc: info)

void NoteUnseenBreak() {
    uint8_t noted = 1;
    CopyToLinear(dos_loader_info + INFO_BREAK, &noted, 1);
    asm volatile("cli");
}

void TellPhase(RunPhase phase) {
    RealRegisters regs{};
    regs.eax = PHASE_CALL;
    regs.ebx = uint32_t(phase);
    DosInterrupt(0x2F, regs);
    const char* unseen_at = std::getenv("VARNOK_UNSEEN_BREAK");
    if (unseen_at && std::atoi(unseen_at) == int(phase)) NoteUnseenBreak();
}

bool Install() {
    Platform.phase = TellPhase;
    return true;
}

const bool installed = Install();

}  // namespace
