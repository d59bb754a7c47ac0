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
#include "dos/dos.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t PHASE_CALL = 0x10FB;

void TellPhase(RunPhase phase) {
    RealRegisters regs{};
    regs.eax = PHASE_CALL;
    regs.ebx = uint32_t(phase);
    DosInterrupt(0x2F, regs);
}

bool Install() {
    Platform.phase = TellPhase;
    return true;
}

const bool installed = Install();

}  // namespace
