// The printf family's formatting: %d %i %u %x %X %c %s %p %%, with the
// flags - 0 + and blank, a width and a precision (or *), and the lengths
// hh h l ll z j t. No floating point: this program has none.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

// Writes into a buffer, counting what would not fit.
struct Out {
    char* text;
    size_t room;
    size_t count;
    void Put(char c) {
        if (count + 1 < room) text[count] = c;
        ++count;
    }
    void Repeat(char c, int times) {
        while (times-- > 0) Put(c);
    }
};

struct Spec {
    bool left, zero, plus, blank;
    int width;
    int precision;  // -1: none
    char length;    // 'H' hh, 'h', 'l', 'L' ll, 'z', 'j', 't', or 0
};

void PutText(Out& out, const Spec& spec, const char* text, size_t length) {
    int padding = spec.width - int(length);
    if (!spec.left) out.Repeat(' ', padding);
    for (size_t i = 0; i < length; ++i) out.Put(text[i]);
    if (spec.left) out.Repeat(' ', padding);
}

void PutNumber(Out& out, Spec spec, uint64_t value, bool negative, unsigned base, bool upper) {
    char digits[24];
    int n = 0;
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do digits[n++] = alphabet[value % base];
    while ((value /= base) != 0);
    if (spec.precision == 0 && n == 1 && digits[0] == '0') n = 0;
    char sign = negative ? '-' : spec.plus ? '+' : spec.blank ? ' ' : 0;
    int zeros = spec.precision > n ? spec.precision - n : 0;
    int size = n + zeros + (sign ? 1 : 0);
    if (spec.zero && !spec.left && spec.precision < 0 && spec.width > size) {
        zeros += spec.width - size;
        size = spec.width;
    }
    if (!spec.left) out.Repeat(' ', spec.width - size);
    if (sign) out.Put(sign);
    out.Repeat('0', zeros);
    while (n > 0) out.Put(digits[--n]);
    if (spec.left) out.Repeat(' ', spec.width - size);
}

int Number(const char*& format, va_list& arguments) {
    if (*format == '*') {
        ++format;
        return va_arg(arguments, int);
    }
    int value = 0;
    while (*format >= '0' && *format <= '9') value = value * 10 + (*format++ - '0');
    return value;
}

char Length(const char*& format) {
    switch (*format) {
        case 'h':
            ++format;
            if (*format == 'h') return ++format, 'H';
            return 'h';
        case 'l':
            ++format;
            if (*format == 'l') return ++format, 'L';
            return 'l';
        case 'z': case 'j': case 't':
            return *format++;
        default:
            return 0;
    }
}

int64_t SignedArgument(char length, va_list& arguments) {
    switch (length) {
        case 'L': case 'j': return va_arg(arguments, long long);
        case 'l': return va_arg(arguments, long);
        case 'z': case 't': return va_arg(arguments, ptrdiff_t);
        case 'H': return static_cast<signed char>(va_arg(arguments, int));
        case 'h': return static_cast<short>(va_arg(arguments, int));
        default: return va_arg(arguments, int);
    }
}

uint64_t UnsignedArgument(char length, va_list& arguments) {
    switch (length) {
        case 'L': case 'j': return va_arg(arguments, unsigned long long);
        case 'l': return va_arg(arguments, unsigned long);
        case 'z': case 't': return va_arg(arguments, size_t);
        case 'H': return static_cast<unsigned char>(va_arg(arguments, unsigned));
        case 'h': return static_cast<unsigned short>(va_arg(arguments, unsigned));
        default: return va_arg(arguments, unsigned);
    }
}

}  // namespace

int vsnprintf(char* text, size_t room, const char* format, va_list given) noexcept {
    Out out{text, room, 0};
    va_list arguments;
    va_copy(arguments, given);
    while (*format) {
        if (*format != '%') {
            out.Put(*format++);
            continue;
        }
        ++format;
        Spec spec{false, false, false, false, 0, -1, 0};
        for (;; ++format) {
            if (*format == '-') spec.left = true;
            else if (*format == '0') spec.zero = true;
            else if (*format == '+') spec.plus = true;
            else if (*format == ' ') spec.blank = true;
            else break;
        }
        spec.width = Number(format, arguments);
        if (spec.width < 0) {
            spec.left = true;
            spec.width = -spec.width;
        }
        if (*format == '.') {
            ++format;
            spec.precision = Number(format, arguments);
            if (spec.precision < 0) spec.precision = -1;
        }
        spec.length = Length(format);
        char conversion = *format ? *format++ : '\0';
        switch (conversion) {
            case 'd': case 'i': {
                int64_t value = SignedArgument(spec.length, arguments);
                PutNumber(out, spec, value < 0 ? 0 - uint64_t(value) : uint64_t(value), value < 0, 10, false);
                break;
            }
            case 'u': PutNumber(out, spec, UnsignedArgument(spec.length, arguments), false, 10, false); break;
            case 'x': PutNumber(out, spec, UnsignedArgument(spec.length, arguments), false, 16, false); break;
            case 'X': PutNumber(out, spec, UnsignedArgument(spec.length, arguments), false, 16, true); break;
            case 'p': PutNumber(out, spec, uintptr_t(va_arg(arguments, void*)), false, 16, false); break;
            case 'c': {
                char c = char(va_arg(arguments, int));
                PutText(out, spec, &c, 1);
                break;
            }
            case 's': {
                const char* s = va_arg(arguments, const char*);
                if (!s) s = "(null)";
                size_t length = 0;
                while ((spec.precision < 0 || length < size_t(spec.precision)) && s[length]) ++length;
                PutText(out, spec, s, length);
                break;
            }
            case '%': out.Put('%'); break;
            default: break;
        }
    }
    va_end(arguments);
    if (room > 0) text[out.count < room ? out.count : room - 1] = '\0';
    return int(out.count);
}

int snprintf(char* text, size_t room, const char* format, ...) noexcept {
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(text, room, format, arguments);
    va_end(arguments);
    return length;
}
