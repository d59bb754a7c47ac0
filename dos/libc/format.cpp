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

// One conversion's flags, width, precision and length.
struct Field {
    bool left, zero, plus, blank;
    int width;
    int precision;  // -1: none
    char length;    // 'H' hh, 'h', 'l', 'L' ll, 'z', 'j', 't', or 0
};

void PutText(Out& out, const Field& field, const char* text, size_t length) {
    int padding = field.width - int(length);
    if (!field.left) out.Repeat(' ', padding);
    for (size_t i = 0; i < length; ++i) out.Put(text[i]);
    if (field.left) out.Repeat(' ', padding);
}

// The digits, last first. A value that fits in 32 bits (every number this
// program prints) takes one division a digit, not two of 64 bits.
int Digits(char (&digits)[24], uint64_t value, unsigned base, bool upper) {
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int n = 0;
    for (; value >> 32 != 0; value /= base) digits[n++] = alphabet[value % base];
    uint32_t low = uint32_t(value);
    do digits[n++] = alphabet[low % base];
    while ((low /= base) != 0);
    return n;
}

void PutNumber(Out& out, Field field, uint64_t value, bool negative, unsigned base, bool upper) {
    char digits[24];
    int n = Digits(digits, value, base, upper);
    if (field.precision == 0 && n == 1 && digits[0] == '0') n = 0;
    char sign = negative ? '-' : field.plus ? '+' : field.blank ? ' ' : 0;
    int zeros = field.precision > n ? field.precision - n : 0;
    int size = n + zeros + (sign ? 1 : 0);
    if (field.zero && !field.left && field.precision < 0 && field.width > size) {
        zeros += field.width - size;
        size = field.width;
    }
    if (!field.left) out.Repeat(' ', field.width - size);
    if (sign) out.Put(sign);
    out.Repeat('0', zeros);
    while (n > 0) out.Put(digits[--n]);
    if (field.left) out.Repeat(' ', field.width - size);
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
        Field field{false, false, false, false, 0, -1, 0};
        for (;; ++format) {
            if (*format == '-') field.left = true;
            else if (*format == '0') field.zero = true;
            else if (*format == '+') field.plus = true;
            else if (*format == ' ') field.blank = true;
            else break;
        }
        field.width = Number(format, arguments);
        if (field.width < 0) {
            field.left = true;
            field.width = -field.width;
        }
        if (*format == '.') {
            ++format;
            field.precision = Number(format, arguments);
            if (field.precision < 0) field.precision = -1;
        }
        field.length = Length(format);
        char conversion = *format ? *format++ : '\0';
        switch (conversion) {
            case 'd': case 'i': {
                int64_t value = SignedArgument(field.length, arguments);
                PutNumber(out, field, value < 0 ? 0 - uint64_t(value) : uint64_t(value), value < 0, 10, false);
                break;
            }
            case 'u': PutNumber(out, field, UnsignedArgument(field.length, arguments), false, 10, false); break;
            case 'x': PutNumber(out, field, UnsignedArgument(field.length, arguments), false, 16, false); break;
            case 'X': PutNumber(out, field, UnsignedArgument(field.length, arguments), false, 16, true); break;
            case 'p': PutNumber(out, field, uintptr_t(va_arg(arguments, void*)), false, 16, false); break;
            case 'c': {
                char c = char(va_arg(arguments, int));
                PutText(out, field, &c, 1);
                break;
            }
            case 's': {
                const char* s = va_arg(arguments, const char*);
                if (!s) s = "(null)";
                size_t length = 0;
                while ((field.precision < 0 || length < size_t(field.precision)) && s[length]) ++length;
                PutText(out, field, s, length);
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
