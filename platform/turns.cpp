// Turns at a file that runs change, the same on every system: the lock of
// TURN_BYTE on the file that has the name once the lock is had.
#include <cstdio>

#include "platform.h"
#include "platform_internal.h"

struct PlatformTurn {
    bool held;
    intptr_t handle;
    char host[HOST_PATH_SIZE];
};
// One turn at a time: a run changes one file, one change after another.
static PlatformTurn turn;

static TurnOutcome FailedTurn(const char* host_path, unsigned long error) {
    RememberReportError(host_path, error);
    return TurnOutcome::failed;
}

TurnOutcome PlatformTakeTurn(const char* dos_path, PlatformTurn** taken) {
    if (turn.held) return TurnOutcome::held;
    OpenFailure ignored;
    ForgetReportFailure();
    if (int error = HostPath(dos_path, turn.host, sizeof turn.host, &ignored))
        return FailedTurn(turn.host, static_cast<unsigned long>(error));
    if (unsigned long error = OpenForTurn(turn.host, &turn.handle)) return FailedTurn(turn.host, error);
    bool held = false;
    unsigned long error = LockTurnByte(turn.handle, &held);
    // The name may have been given to a new file while the lock was had:
    // the turn is at the one that has it now, and the next attempt locks it.
    if (!error && !held && !StillAtName(turn.handle, turn.host)) held = true;
    if (error || held) {
        ReleaseHostFile(turn.handle);
        return error ? FailedTurn(turn.host, error) : TurnOutcome::held;
    }
    turn.held = true;
    *taken = &turn;
    return TurnOutcome::taken;
}

int32_t PlatformTurnLength(PlatformTurn* taken) { return HostFileLength(taken->handle); }

uint32_t PlatformReadTurn(PlatformTurn* taken, uint32_t offset, void* destination, uint32_t length) {
    return ReadHostFile(taken->handle, offset, destination, length);
}

// Closing the file ends the lock with it.
void PlatformEndTurn(PlatformTurn* taken) {
    ReleaseHostFile(taken->handle);
    taken->held = false;
}
