// VARBENCH.EXE, the benchmark's build of the DOS program (bench/dos.py
// runs it): the real program with this file linked in, which times each
// step of its run (Platform.phase) and counts its trips to real mode and
// its DOS calls by function, and at its end writes them on standard error,
// a figure a line, its fields split by tabs:
//
//   varbench  phase  STEP  MILLISECONDS  TRIPS   (in the order reached)
//   varbench  call   INT 21h AH=3Fh  COUNT       (or INT 2Fh, idle, ...)
//   varbench  trips  COUNT  BATCHED              (trips of more than one call)
//
// The time is the emulated PC's, from its timer chip: channel 0, set to
// count down evenly (mode 2, at the BIOS's own rate of a tick in 65536
// counts), latched and read beside the BIOS's count of ticks at 0040:006C,
// so to the microsecond. Under a DPMI host, whose program may not reach
// the chip's ports, the BIOS's ticks alone tell it (55 ms).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "dos/dos.h"
#include "platform/platform.h"

extern "C" uint8_t dos_mode;

namespace {

constexpr uint8_t MODE_RAW = 1;  // the loader's own switch, at privilege level 0
constexpr uint32_t BIOS_TICKS = 0x46C;
constexpr uint64_t TICKS_PER_DAY = 0x1800B0;
constexpr uint64_t COUNTS_PER_TICK = 0x10000;
constexpr uint64_t COUNTS_PER_SECOND = 1193182;

constexpr uint16_t TIMER_CHANNEL_0 = 0x40, TIMER_CONTROL = 0x43;
// Channel 0, its count low byte then high, in binary: mode 2 (a rate
// generator, whose count falls by one a step) or mode 3 (the BIOS's square
// wave, whose count falls by two, twice a tick); and its count latched.
constexpr uint8_t RATE_GENERATOR = 0x34, SQUARE_WAVE = 0x36, LATCH_CHANNEL_0 = 0x00;

void Out(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }

uint8_t In(uint16_t port) {
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

bool timer_chip;  // read, beside the BIOS's ticks

// A tick of 65536 counts, as the BIOS has it, in the chip's mode `mode`.
void SetChannel0(uint8_t mode) {
    Out(TIMER_CONTROL, mode);
    Out(TIMER_CHANNEL_0, 0);
    Out(TIMER_CHANNEL_0, 0);
}

uint64_t last_counts, day_counts;

// The timer's counts since midnight. The chip's count is taken between two
// readings of the same tick; one whose interrupt was still due when it was
// read would go back in time, and is taken as no time.
uint64_t Counts() {
    uint32_t tick, again;
    uint32_t into_tick = 0;
    do {
        tick = ReadLinearDword(BIOS_TICKS);
        if (timer_chip) {
            Out(TIMER_CONTROL, LATCH_CHANNEL_0);
            uint32_t low = In(TIMER_CHANNEL_0);
            uint32_t high = In(TIMER_CHANNEL_0);
            into_tick = uint32_t(COUNTS_PER_TICK - (high << 8 | low)) & 0xFFFF;
        }
        again = ReadLinearDword(BIOS_TICKS);
    } while (tick != again);
    uint64_t counts = day_counts + tick * COUNTS_PER_TICK + into_tick;
    if (counts + COUNTS_PER_TICK < last_counts) {  // past midnight
        day_counts += TICKS_PER_DAY * COUNTS_PER_TICK;
        counts += TICKS_PER_DAY * COUNTS_PER_TICK;
    }
    if (counts < last_counts) counts = last_counts;
    return last_counts = counts;
}

constexpr int STEPS = int(RunPhase::ordering_pairs) + 1;
constexpr int START_UP = STEPS;  // from the program's constructors to its first step
const char* const step_names[STEPS + 1] = {
    "scan", "sort", "second reading (names read again)", "report", "last report read", "grouping",
    "pairs and similar names", "pairs cleared, sorted, marked", "start-up"};

struct Step {
    uint64_t counts;
    uint32_t trips;
    bool reached;
};
Step steps[STEPS + 1];
int order[STEPS + 1];
int reached;
int current = START_UP;
uint64_t step_began;
uint32_t trips_before;

void Enter(int next) {
    uint64_t now = Counts();
    uint32_t trips = DosCallsMade();
    steps[current].counts += now - step_began;
    steps[current].trips += trips - trips_before;
    step_began = now;
    trips_before = trips;
    current = next;
    if (next < 0 || steps[next].reached) return;
    steps[next].reached = true;
    order[reached++] = next;
}

void (*real_phase)(RunPhase phase);

void TimePhase(RunPhase phase) {
    Enter(int(phase));
    real_phase(phase);
}

uint32_t dos_functions[256];  // INT 21h, by AH
uint32_t interrupts[256];     // the others, by vector
uint32_t idle_waits, batched_trips;

void CountTrip(uint8_t vector, const RealRegisters* regs, size_t count) {
    if (count == 0) ++idle_waits;
    if (count > 1) ++batched_trips;
    for (size_t i = 0; i < count; ++i) {
        if (vector == 0x21)
            ++dos_functions[uint8_t(regs[i].eax >> 8)];
        else
            ++interrupts[vector];
    }
}

[[gnu::format(printf, 1, 2)]] void Say(const char* format, ...) {
    char line[96];
    va_list values;
    va_start(values, format);
    int length = std::vsnprintf(line, sizeof line, format, values);
    va_end(values);
    if (length > 0) DosWrite(2, line, size_t(length) < sizeof line ? size_t(length) : sizeof line - 1, true);
}

// At the end, after the program's own routines for it (registered later,
// run first); the figures' own writes are not counted.
void Report() {
    Enter(-1);
    uint32_t trips = DosCallsMade();
    DosTripWatch = nullptr;
    if (timer_chip) SetChannel0(SQUARE_WAVE);
    for (int k = 0; k < reached; ++k) {
        const Step& step = steps[order[k]];
        uint64_t microseconds = step.counts * 1000000 / COUNTS_PER_SECOND;
        Say("varbench\tphase\t%s\t%u.%03u\t%u\n", step_names[order[k]], unsigned(microseconds / 1000),
            unsigned(microseconds % 1000), unsigned(step.trips));
    }
    for (int ah = 0; ah < 256; ++ah)
        if (dos_functions[ah]) Say("varbench\tcall\tINT 21h AH=%02Xh\t%u\n", ah, unsigned(dos_functions[ah]));
    for (int vector = 0; vector < 256; ++vector)
        if (interrupts[vector]) Say("varbench\tcall\tINT %02Xh\t%u\n", vector, unsigned(interrupts[vector]));
    if (idle_waits) Say("varbench\tcall\tidle\t%u\n", unsigned(idle_waits));
    Say("varbench\ttrips\t%u\t%u\n", unsigned(trips), unsigned(batched_trips));
    Say("varbench\tclock\t%s\n", timer_chip ? "timer chip" : "BIOS ticks");
}

bool Install() {
    timer_chip = dos_mode == MODE_RAW;
    if (timer_chip) SetChannel0(RATE_GENERATOR);
    step_began = Counts();
    steps[START_UP].reached = true;
    order[reached++] = START_UP;
    real_phase = Platform.phase;
    Platform.phase = TimePhase;
    DosTripWatch = CountTrip;
    std::atexit(Report);
    return true;
}

const bool installed = Install();

}  // namespace
