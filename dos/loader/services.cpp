// The DOS runtime's services (dos/dos.h), on the mode switch of modes.asm
// and the loader's block of information (data.inc: info).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"

extern "C" {
void dos_real_call(int kind, int vector, RealRegisters* regs, int count);
[[noreturn]] void dos_terminate(int code);
void dos_copy_to_linear(uint32_t linear, const void* from, size_t count);
void dos_copy_from_linear(void* to, uint32_t linear, size_t count);
uint32_t dos_read_linear_dword(uint32_t linear);
extern uint32_t dos_loader_info;
extern uint8_t dos_mode;
}

namespace {

constexpr uint8_t MODE_RAW = 1;

// What the loader does in real mode (definitions.inc: KIND_*).
constexpr int KIND_INTERRUPT = 0;
constexpr int KIND_IDLE = 2;
constexpr int KIND_CALLS = 3;
constexpr int CALLS_MAX = 4;  // as the loader's block has room for

// Offsets in the loader's block
constexpr uint32_t INFO_PSP = 0x02;
constexpr uint32_t INFO_TRANSFER_SEGMENT = 0x06;
constexpr uint32_t INFO_ARENA_SIZE = 0x0C;
constexpr uint32_t INFO_BREAK = 0x12;
constexpr uint32_t INFO_CRITICAL_ERROR = 0x15;  // the code, then whether it is new
constexpr uint32_t INFO_ENVIRONMENT = 0x54;

uint16_t InfoWord(uint32_t offset) {
    uint16_t value;
    dos_copy_from_linear(&value, dos_loader_info + offset, sizeof value);
    return value;
}

// Each trip to real mode, counted (DosCallsMade).
uint32_t real_calls_made;

void RealCall(int kind, int vector, RealRegisters* regs, int count) {
    ++real_calls_made;
    if (DosTripWatch) DosTripWatch(uint8_t(vector), regs, kind == KIND_IDLE ? 0 : size_t(count));
    dos_real_call(kind, vector, regs, count);
}

}  // namespace

void (*DosTripWatch)(uint8_t vector, const RealRegisters* regs, size_t count);

void DosInterrupt(uint8_t vector, RealRegisters& regs) { RealCall(KIND_INTERRUPT, vector, &regs, 1); }

// Under a host, one call at a time: it switches for each anyway.
size_t DosCalls(RealRegisters* regs, size_t count) {
    for (size_t i = 0; i < count; ++i) regs[i].flags &= uint16_t(~CARRY_FLAG);
    if (dos_mode != MODE_RAW || count > CALLS_MAX) {
        for (size_t i = 0; i < count; ++i)
            if (!DosCall(regs[i])) return i + 1;
        return count;
    }
    RealCall(KIND_CALLS, 0x21, regs, int(count));
    for (size_t i = 0; i < count; ++i)
        if (regs[i].flags & CARRY_FLAG) return i + 1;
    return count;
}

uint32_t DosCallsMade() { return real_calls_made; }

uint16_t TransferSegment() {
    static uint16_t segment = InfoWord(INFO_TRANSFER_SEGMENT);
    return segment;
}

uint16_t ProgramSegmentPrefix() { return InfoWord(INFO_PSP); }
uint16_t EnvironmentSegment() { return InfoWord(INFO_ENVIRONMENT); }

uint32_t ArenaSize() {
    uint32_t size;
    dos_copy_from_linear(&size, dos_loader_info + INFO_ARENA_SIZE, sizeof size);
    return size;
}

void CopyToLinear(uint32_t linear, const void* from, size_t count) { dos_copy_to_linear(linear, from, count); }
void CopyFromLinear(void* to, uint32_t linear, size_t count) { dos_copy_from_linear(to, linear, count); }
uint32_t ReadLinearDword(uint32_t linear) { return dos_read_linear_dword(linear); }

// Each run of bytes up to a line's end copied whole, the end as CR LF;
// `bytes` and `count` advance past what was taken.
static size_t TextToBlock(char* block, size_t room, const char*& bytes, size_t& count) {
    size_t used = 0;
    while (count > 0 && used + 2 <= room) {
        const char* end = static_cast<const char*>(std::memchr(bytes, '\n', count));
        size_t run = end ? size_t(end - bytes) : count;
        bool whole = run <= room - used - 2;
        if (!whole) run = room - used - 2;
        std::memcpy(block + used, bytes, run);
        used += run;
        bytes += run;
        count -= run;
        if (!whole) break;
        if (end) {
            block[used++] = '\r';
            block[used++] = '\n';
            ++bytes;
            --count;
        }
    }
    return used;
}

// Bytes that go as they stand are moved to the transfer buffer at once;
// text is made there first. `bytes` and `count` advance past what was
// taken.
static size_t ToTransferBuffer(const char*& bytes, size_t& count, bool text) {
    static char block[TRANSFER_SIZE];
    const char* from = bytes;
    size_t used = count < sizeof block ? count : sizeof block;
    if (text) {
        used = TextToBlock(block, sizeof block, bytes, count);
        from = block;
    } else {
        bytes += used;
        count -= used;
    }
    CopyToLinear(uint32_t(TransferSegment()) << 4, from, used);
    return used;
}

uint16_t DosWrite(uint16_t handle, const char* bytes, size_t count, bool text) {
    while (count > 0) {
        size_t used = ToTransferBuffer(bytes, count, text);
        RealRegisters regs{};
        regs.eax = 0x4000;
        regs.ebx = handle;
        regs.ecx = uint32_t(used);
        regs.ds = TransferSegment();
        if (!DosCall(regs)) return uint16_t(regs.eax);
        if ((regs.eax & 0xFFFF) < used) return DOS_SHORT_WRITE;
    }
    return 0;
}

// Told once: the run then ends, and a second Ctrl-C during its cleanup
// must not end it again.
bool BreakPressed() {
    static bool told;
    uint8_t pressed;
    dos_copy_from_linear(&pressed, dos_loader_info + INFO_BREAK, 1);
    if (!pressed || told) return false;
    told = true;
    uint8_t cleared = 0;
    dos_copy_to_linear(dos_loader_info + INFO_BREAK, &cleared, 1);
    return true;
}

// A count: the full screen holds breaks for as long as it is open, and a
// report's change within it holds them again and lets go of its own hold.
static int breaks_held;

void HoldBreaks(bool held) { breaks_held += held ? 1 : -1; }

// Called by an interrupt (modes.asm: break_trampoline) when a Ctrl-C or
// Ctrl-Break came while the program made no DOS call: the run ends as it
// would at the next one, unless breaks are held, when it stays noted.
void DosEndRunOnBreak() {
    if (breaks_held == 0 && BreakPressed()) std::exit(1);
}

extern "C" void dos_break() { DosEndRunOnBreak(); }

int TakeCriticalError() {
    uint8_t error[2];
    dos_copy_from_linear(error, dos_loader_info + INFO_CRITICAL_ERROR, sizeof error);
    if (!error[1]) return -1;
    uint8_t taken = 0;
    dos_copy_to_linear(dos_loader_info + INFO_CRITICAL_ERROR + 1, &taken, 1);
    return error[0];
}

// Under a DPMI host, the time slice of the multitasker that offers one
// (INT 2Fh AX=1680h); on plain DOS, a halt in real mode until the next
// interrupt, which real mode serves itself without a switch of modes.
void DosIdle() {
    RealRegisters regs{};
    if (dos_mode == MODE_RAW) {
        RealCall(KIND_IDLE, 0, &regs, 1);
        return;
    }
    regs.eax = 0x1680;
    DosInterrupt(0x2F, regs);
}

void DosTerminate(int code) { dos_terminate(code & 0xFF); }

// A fault of the program itself in protected mode: said, and the end.
extern "C" [[noreturn]] void dos_crash(int vector) {
    char text[64];
    int length = std::snprintf(text, sizeof text, "\nVarnok stopped: processor exception %d\n", vector);
    DosWrite(2, text, size_t(length), true);
    dos_terminate(1);
}
