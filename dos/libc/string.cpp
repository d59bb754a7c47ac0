// The string and memory functions of the C library. Compiled without the
// compiler's own versions of them (-fno-builtin), which would call back
// into these; copies and fills go by the processor's string instructions.
// The C library's headers are left out here: they declare some of these as
// C++ overloads, which would not be the C functions defined here.
#include <cstddef>
#include <cstdint>

extern "C" {

// Four bytes a move, then the last few: an emulator, like a 386, spends
// its time per move, not per byte.
void* memcpy(void* to, const void* from, size_t count) {
    void* start = to;
    size_t words = count / 4;
    count %= 4;
    asm volatile("rep movsl\n\tmov %3, %%ecx\n\trep movsb"
                 : "+D"(to), "+S"(from), "+c"(words) : "r"(count) : "memory");
    return start;
}

void* memmove(void* to, const void* from, size_t count) {
    auto* t = static_cast<unsigned char*>(to);
    auto* f = static_cast<const unsigned char*>(from);
    if (t <= f || t >= f + count) return memcpy(to, from, count);
    while (count--) t[count] = f[count];
    return to;
}

void* memset(void* to, int value, size_t count) {
    void* start = to;
    unsigned fill = static_cast<unsigned char>(value) * 0x01010101u;
    size_t words = count / 4;
    count %= 4;
    asm volatile("rep stosl\n\tmov %3, %%ecx\n\trep stosb"
                 : "+D"(to), "+c"(words) : "a"(fill), "r"(count) : "memory");
    return start;
}

// One string instruction for the whole comparison, which stops just past
// the first byte that differs.
int memcmp(const void* a, const void* b, size_t count) {
    if (count == 0) return 0;
    auto* x = static_cast<const unsigned char*>(a);
    auto* y = static_cast<const unsigned char*>(b);
    bool same;
    asm volatile("repe cmpsb" : "+S"(x), "+D"(y), "+c"(count), "=@ccz"(same) : : "memory");
    return same ? 0 : x[-1] - y[-1];
}

// One string instruction for the whole search.
void* memchr(const void* text, int value, size_t count) {
    if (count == 0) return nullptr;
    auto* at = static_cast<const unsigned char*>(text);
    bool found;
    asm volatile("repne scasb" : "+D"(at), "+c"(count), "=@ccz"(found) : "a"(value) : "memory");
    return found ? const_cast<unsigned char*>(at - 1) : nullptr;
}

size_t strnlen(const char* text, size_t limit) {
    const void* end = memchr(text, '\0', limit);
    return end ? size_t(static_cast<const char*>(end) - text) : limit;
}

size_t strlen(const char* text) { return strnlen(text, SIZE_MAX - reinterpret_cast<size_t>(text)); }

int strcmp(const char* a, const char* b) {
    for (; *a && *a == *b; ++a, ++b) {
    }
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

int strncmp(const char* a, const char* b, size_t count) {
    for (; count > 0; --count, ++a, ++b) {
        if (*a != *b) return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
        if (!*a) return 0;
    }
    return 0;
}

char* strcpy(char* to, const char* from) {
    char* start = to;
    while ((*to++ = *from++)) {
    }
    return start;
}

char* strchr(const char* text, int value) {
    for (;; ++text) {
        if (*text == static_cast<char>(value)) return const_cast<char*>(text);
        if (!*text) return nullptr;
    }
}

char* strrchr(const char* text, int value) {
    const char* last = nullptr;
    for (;; ++text) {
        if (*text == static_cast<char>(value)) last = text;
        if (!*text) return const_cast<char*>(last);
    }
}

size_t strspn(const char* text, const char* accept) {
    size_t length = 0;
    while (text[length] && strchr(accept, text[length])) ++length;
    return length;
}

size_t strcspn(const char* text, const char* reject) {
    size_t length = 0;
    while (text[length] && !strchr(reject, text[length])) ++length;
    return length;
}

}  // extern "C"
