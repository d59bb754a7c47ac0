// Numbers from text, the sort, errno and strerror of the C library. The
// C library's headers are left out here: they may define atoi inline.
#include <cstddef>
#include <cstdint>

#include "dos/dos.h"

extern "C" {

void* malloc(size_t bytes);
void free(void* block);
void* memcpy(void* to, const void* from, size_t count);

static int error_number;
int* __errno_location() { return &error_number; }

static bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// The value of the digits at `text` in `base` (0: 0x for 16, 0 for 8, else
// 10), saturated at `limit`; *negative when a minus sign came first.
static unsigned long Parse(const char* text, char** end, int base, unsigned long limit, bool* negative) {
    const char* at = text;
    while (IsSpace(*at)) ++at;
    *negative = *at == '-';
    if (*at == '-' || *at == '+') ++at;
    if ((base == 0 || base == 16) && at[0] == '0' && (at[1] == 'x' || at[1] == 'X') && DigitValue(at[2]) < 16) {
        at += 2;
        base = 16;
    } else if (base == 0) {
        base = at[0] == '0' ? 8 : 10;
    }
    unsigned long value = 0;
    bool any = false, overflow = false;
    for (int digit; (digit = DigitValue(*at)) < base; ++at) {
        any = true;
        if (value > (limit - unsigned(digit)) / unsigned(base)) overflow = true;
        if (!overflow) value = value * unsigned(base) + unsigned(digit);
    }
    if (end) *end = const_cast<char*>(any ? at : text);
    if (overflow) {
        error_number = 34;  // ERANGE
        value = limit;
    }
    return value;
}

unsigned long strtoul(const char* text, char** end, int base) {
    bool negative;
    unsigned long value = Parse(text, end, base, UINT32_MAX, &negative);
    return negative ? 0 - value : value;
}

long strtol(const char* text, char** end, int base) {
    bool negative;
    unsigned long value = Parse(text, end, base, 0x80000000ul, &negative);
    if (!negative && value > 0x7FFFFFFFul) value = 0x7FFFFFFFul;
    return negative ? long(0 - value) : long(value);
}

int atoi(const char* text) { return int(strtol(text, nullptr, 10)); }

// The sort of a large table makes no DOS call for long: every few thousand
// items moved (a few milliseconds), it looks for a break, which under a
// DPMI host nothing else may see until the sort is over.
constexpr long ITEMS_BETWEEN_LOOKS = 4096;
static long items_before_look = ITEMS_BETWEEN_LOOKS;

static void LookForBreakAfter(size_t items) {
    items_before_look -= long(items);
    if (items_before_look > 0) return;
    items_before_look = ITEMS_BETWEEN_LOOKS;
    DosEndRunOnBreak();
}

// A merge sort where its memory can be had: about half the comparisons of
// a heap sort, and the comparisons are what an emulated 386 spends its
// time on. Without the memory, a heap sort: no recursion, no memory, and
// its worst case is its best.
static void Swap(char* a, char* b, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        char t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

static void SiftDown(char* base, size_t root, size_t count, size_t size, int (*compare)(const void*, const void*)) {
    for (;;) {
        size_t child = 2 * root + 1;
        if (child >= count) return;
        if (child + 1 < count && compare(base + child * size, base + (child + 1) * size) < 0) ++child;
        if (compare(base + root * size, base + child * size) >= 0) return;
        Swap(base + root * size, base + child * size, size);
        root = child;
    }
}

// What one sift costs in a large table, counted as items moved.
constexpr size_t SIFT_ITEMS = 16;

static void HeapSort(char* base, size_t count, size_t size, int (*compare)(const void*, const void*)) {
    for (size_t root = count / 2; root-- > 0;) {
        SiftDown(base, root, count, size, compare);
        LookForBreakAfter(SIFT_ITEMS);
    }
    for (size_t end = count - 1; end > 0; --end) {
        Swap(base, base + end * size, size);
        SiftDown(base, 0, end, size, compare);
        LookForBreakAfter(SIFT_ITEMS);
    }
}

// The sorted runs of `width` items in `from` merged in pairs into `to`.
static void MergeRuns(const char* from, char* to, size_t count, size_t width, size_t size,
                      int (*compare)(const void*, const void*)) {
    for (size_t start = 0; start < count; start += 2 * width) {
        size_t middle = start + width < count ? start + width : count;
        size_t end = middle + width < count ? middle + width : count;
        size_t left = start, right = middle, out = start;
        while (left < middle && right < end) {
            size_t taken = compare(from + right * size, from + left * size) < 0 ? right++ : left++;
            memcpy(to + out++ * size, from + taken * size, size);
        }
        memcpy(to + out * size, from + left * size, (middle - left) * size);
        out += middle - left;
        memcpy(to + out * size, from + right * size, (end - right) * size);
        LookForBreakAfter(end - start);
    }
}

void qsort(void* items, size_t count, size_t size, int (*compare)(const void*, const void*)) {
    char* base = static_cast<char*>(items);
    if (count < 2) return;
    char* scratch = size <= SIZE_MAX / count ? static_cast<char*>(malloc(count * size)) : nullptr;
    if (!scratch) {
        HeapSort(base, count, size, compare);
        return;
    }
    char* from = base;
    char* to = scratch;
    for (size_t width = 1; width < count; width *= 2) {
        MergeRuns(from, to, count, width, size, compare);
        char* merged = to;
        to = from;
        from = merged;
    }
    if (from != base) memcpy(base, from, count * size);
    free(scratch);
}

// Only the platform's own error words are ever shown on DOS.
char* strerror(int number) {
    static char text[] = "error";
    (void)number;
    return text;
}

}  // extern "C"
