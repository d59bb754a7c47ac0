// The string and memory functions of the C library. Compiled without the
// compiler's own versions of them (-fno-builtin), which would call back
// into these; copies and fills go by the processor's string instructions.
// The C library's headers are left out here: they declare some of these as
// C++ overloads, which would not be the C functions defined here.
#include <cstddef>

extern "C" {

void* memcpy(void* to, const void* from, size_t count) {
    void* start = to;
    asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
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
    asm volatile("rep stosb" : "+D"(to), "+c"(count) : "a"(value) : "memory");
    return start;
}

int memcmp(const void* a, const void* b, size_t count) {
    auto* x = static_cast<const unsigned char*>(a);
    auto* y = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < count; ++i)
        if (x[i] != y[i]) return x[i] - y[i];
    return 0;
}

void* memchr(const void* text, int value, size_t count) {
    auto* bytes = static_cast<const unsigned char*>(text);
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] == static_cast<unsigned char>(value)) return const_cast<unsigned char*>(bytes + i);
    return nullptr;
}

size_t strlen(const char* text) {
    size_t length = 0;
    while (text[length]) ++length;
    return length;
}

size_t strnlen(const char* text, size_t limit) {
    size_t length = 0;
    while (length < limit && text[length]) ++length;
    return length;
}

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
