// The console writer, the same on every system: board text through a table
// from each byte to its text on this console, prepared once at start-up;
// screen lines kept clean on a terminal; output gathered into large blocks
// when redirected, and every error of it kept for the end of the run.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "platform_internal.h"

constexpr unsigned DEFAULT_CODE_PAGE = 437;

static ConsoleText shown[256];
// The bytes that are their own text on this console, one column wide, and
// no line control: most of every line, copied in runs rather than a byte
// at a time.
static bool as_itself[256];
// Whether every printable byte of ASCII, the program's own text, is its own
// text here: the lines built in place then copy it whole.
static bool own_text_as_itself;
static bool leads_two_bytes[256];
static bool console_is_terminal;
// On a terminal: the characters on the current screen line, `column` where
// the cursor stands, `reached` the furthest any text has reached since the
// line was last ended.
static size_t column;
static size_t reached;

ConsoleBlock console_block;
static char (&gathered)[sizeof console_block.bytes] = console_block.bytes;
static size_t& n_gathered = console_block.used;
// Whether a line ends in "\r\n" in what is sent: where the system takes
// the bytes as they stand into a DOS text stream, so that no second pass
// over them makes it.
static bool& lines_end_in_cr_lf = console_block.cr_lf;
static unsigned long output_error;  // the first error of standard output

// A code page is a number, as DOS's CHCP takes it; nothing else is one.
static bool ParseCodePage(const char* setting, unsigned* code_page) {
    if (!setting || !*setting) {
        *code_page = DEFAULT_CODE_PAGE;
        return true;
    }
    if (std::strspn(setting, "0123456789") != std::strlen(setting) || std::strlen(setting) > 5) return false;
    unsigned long number = std::strtoul(setting, nullptr, 10);
    if (number == 0 || number > 65535) return false;
    *code_page = unsigned(number);
    return true;
}

static void Send() {
    if (n_gathered && !output_error) output_error = SendToConsole(gathered, n_gathered);
    n_gathered = 0;
}

static void SendAtExit() { Send(); }

// What is gathered is sent at exit, whatever way the program leaves by.
static bool sent_at_exit;

static void SendWhatIsLeftAtExit() {
    if (!sent_at_exit) sent_at_exit = std::atexit(SendAtExit) == 0;
}

// Before the console is set up (and in the layer's own tests, which never
// set it up), bytes go out as they are stored, but for the control bytes.
static bool table_ready;

// The lines built in place store their own text straight into the block
// (platform.h) where no column is kept and that text is its own here.
static void NoteWhetherLinesGoStraight() {
    console_block.straight = table_ready && own_text_as_itself && !console_is_terminal;
}

static void NoteBytesShownAsThemselves() {
    for (unsigned byte = 0; byte < 256; ++byte) {
        const ConsoleText& text = shown[byte];
        as_itself[byte] = text.size == 1 && static_cast<unsigned char>(text.bytes[0]) == byte && !text.lead &&
                          byte != '\0' && byte != '\r' && byte != '\n' && byte != '\t';
    }
    own_text_as_itself = true;
    for (unsigned byte = ' '; byte < 0x7F; ++byte) own_text_as_itself = own_text_as_itself && as_itself[byte];
    lines_end_in_cr_lf = ConsoleLinesEndInCrLf();
}

static void StoredBytesTable() {
    for (unsigned byte = 0; byte < 256; ++byte) shown[byte] = StoredByte(byte);
    NoteBytesShownAsThemselves();
    table_ready = true;
    NoteWhetherLinesGoStraight();
    SendWhatIsLeftAtExit();
}

void PlatformClaimStandardStreams() {
    if (unsigned long error = ClaimStandardStreams()) output_error = error;
}

bool PlatformSetUpConsole() {
    SendWhatIsLeftAtExit();
    table_ready = true;
    column = reached = 0;
    unsigned code_page;
    const char* setting = std::getenv("VARNOK_CODEPAGE");
    if (!ParseCodePage(setting, &code_page)) return false;
    bool chosen = setting && *setting;
    bool started = StartConsole(code_page, chosen, shown, leads_two_bytes, &console_is_terminal);
    NoteBytesShownAsThemselves();
    NoteWhetherLinesGoStraight();
    return started;
}

bool PlatformLeadsTwoBytes(unsigned char byte) { return leads_two_bytes[byte]; }

const ConsoleText& ConsoleTextOf(unsigned char byte) {
    if (!table_ready) StoredBytesTable();
    return shown[byte];
}

// A byte's text is never split between two blocks, so that each block that
// is sent holds whole characters.
static void Gather(const char* bytes, size_t count) {
    if (n_gathered + count > sizeof gathered) Send();
    std::memcpy(gathered + n_gathered, bytes, count);
    n_gathered += count;
}

// The path every byte of text takes: the table's entry copied whole (one
// move of its fixed size), of which its size counts.
static inline void GatherShown(const ConsoleText& text, size_t columns) {
    if (n_gathered + sizeof text.bytes > sizeof gathered) Send();
    std::memcpy(gathered + n_gathered, text.bytes, sizeof text.bytes);
    n_gathered += text.size;
    column += columns;
}

static inline void GatherBoardByte(unsigned char byte) { GatherShown(shown[byte], 1); }

// Bytes that are their own text, each one column: split between blocks
// anywhere.
static void GatherAsThemselves(const char* bytes, size_t count) {
    column += count;
    while (count > 0) {
        if (n_gathered == sizeof gathered) Send();
        size_t part = sizeof gathered - n_gathered < count ? sizeof gathered - n_gathered : count;
        std::memcpy(gathered + n_gathered, bytes, part);
        n_gathered += part;
        bytes += part;
        count -= part;
    }
}

// Whether any of four bytes is below a blank or above a tilde: one test of
// the word for them all (any byte below 0x20 borrows into its top bit, any
// from 0x7F has it set by adding one, or has it already; a borrow or a
// carry into the byte above comes only from a byte that is one of them).
static inline bool AnyBeyondAscii(uint32_t word) {
    return ((word - 0x20202020u) | (word + 0x01010101u) | word) & 0x80808080u;
}

// How many of the `length` bytes from `text` on are their own text: where
// all printable ASCII is, four at a time while all four are, which is most
// of every name, then a byte at a time.
static inline size_t RunAsThemselves(const char* text, size_t length) {
    size_t count = 0;
    if (own_text_as_itself) {
        for (uint32_t word; count + 4 <= length; count += 4) {
            std::memcpy(&word, text + count, sizeof word);
            if (AnyBeyondAscii(word)) break;
        }
    }
    while (count < length && as_itself[static_cast<unsigned char>(text[count])]) ++count;
    return count;
}

static void BlankToReached() {
    while (column < reached) {
        Gather(" ", 1);
        ++column;
    }
}

static void GatherLineControl(char control) {
    if (console_is_terminal) {
        if (column > reached) reached = column;
        BlankToReached();
    }
    // Stored as they are, a CR LF in one block.
    if (n_gathered + 2 > sizeof gathered) Send();
    if (control == '\n' && lines_end_in_cr_lf) gathered[n_gathered++] = '\r';
    gathered[n_gathered++] = control;
    column = 0;
    if (control == '\n') reached = 0;
}

// What is shown on a terminal is shown at once.
static void SendOnTerminal() {
    if (console_is_terminal) Send();
}

void PlatformWriteConsole(const char* text) {
    // Nothing is written to the console while the full screen is open but
    // a message that ends the run: it is shown on the sysop's own screen.
    LeaveScreen();
    if (!table_ready) StoredBytesTable();
    const char* end = text + std::strlen(text);
    for (; text < end; ++text) {
        if (size_t run = RunAsThemselves(text, size_t(end - text))) {
            GatherAsThemselves(text, run);
            text += run - 1;
        } else if (*text == '\r' || *text == '\n') {
            GatherLineControl(*text);
        } else if (*text == '\t') {
            Gather("\t", 1);
            ++column;
        } else {
            GatherBoardByte(static_cast<unsigned char>(*text));
        }
    }
    SendOnTerminal();
}

// Board text a character at a time: `show` gets each one's text and the
// columns it takes, `show_run` each run of bytes that are their own text. A
// two-byte character takes two columns, as on a DOS screen; one this
// console cannot show is "??".
template <typename Show, typename ShowRun>
static inline void ForEachCharacter(const char* text, size_t limit, Show show, ShowRun show_run) {
    if (!table_ready) StoredBytesTable();
    limit = strnlen(text, limit);
    for (size_t i = 0; i < limit; ++i) {
        if (size_t run = RunAsThemselves(text + i, limit - i)) {
            show_run(text + i, run);
            i += run - 1;
            continue;
        }
        unsigned char byte = static_cast<unsigned char>(text[i]);
        if (!shown[byte].lead || i + 1 == limit || !text[i + 1]) {
            show(shown[byte], 1);
            continue;
        }
        ConsoleText pair{};
        if (ConvertTwoBytes(byte, static_cast<unsigned char>(text[++i]), pair)) {
            show(pair, 2);
        } else {
            show(shown[unsigned('?')], 1);
            show(shown[unsigned('?')], 1);
        }
    }
}

// Most board text is printable ASCII to its end: the whole field is moved
// into the block at once, and what of it is its own text, up to the
// field's end or its terminator, kept there. False, with nothing kept, for
// anything else, or a field that would not fit the block: it then goes a
// character at a time.
static bool GatheredAsAField(const char* text, size_t limit) {
    if (!table_ready || !own_text_as_itself || limit > sizeof gathered - n_gathered) return false;
    char* at = gathered + n_gathered;
    std::memcpy(at, text, limit);
    size_t run = RunAsThemselves(at, limit);
    if (run < limit && at[run] != '\0') return false;
    n_gathered += run;
    column += run;
    return true;
}

void PlatformWriteBoardText(const char* text, size_t limit) {
    LeaveScreen();
    if (!GatheredAsAField(text, limit)) ForEachCharacter(text, limit, GatherShown, GatherAsThemselves);
    SendOnTerminal();
}

// ---------------------------------------------------------------------------
// Lines built in place: each piece goes into the block as the writers above
// would put it there, without their look at every byte of the program's
// own text, and without a send of each piece on a terminal.

static inline void MakeReady() {
    if (!table_ready) StoredBytesTable();
}

void PlatformLineTextApart(const char* text, size_t length) {
    MakeReady();
    if (!own_text_as_itself) {
        for (; length > 0; ++text, --length) GatherBoardByte(static_cast<unsigned char>(*text));
        return;
    }
    if (n_gathered + length > sizeof gathered) {
        GatherAsThemselves(text, length);
        return;
    }
    std::memcpy(gathered + n_gathered, text, length);
    n_gathered += length;
    column += length;
}

void PlatformLineBoardText(const char* text, size_t limit) {
    if (!GatheredAsAField(text, limit)) ForEachCharacter(text, limit, GatherShown, GatherAsThemselves);
}

void PlatformLineControlApart(char control) {
    MakeReady();
    GatherLineControl(control);
}

void PlatformShowLine() {
    LeaveScreen();
    SendOnTerminal();
}

char* PlatformDecimalText(uint32_t number, char (&digits)[10]) {
    char* at = digits + sizeof digits;
    do {
        *--at = char('0' + number % 10);
        number /= 10;
    } while (number > 0);
    return at;
}

// The digits before the number's are zeros, so that a carry stops at the
// first of them, which becomes its new first digit.
void PlatformStartCount(DecimalCount& count, uint32_t number) {
    std::memset(count.digits, '0', sizeof count.digits);
    count.text = PlatformDecimalText(number, count.digits);
    count.length = size_t(count.digits + sizeof count.digits - count.text);
}

void PlatformCountOn(DecimalCount& count) {
    char* digit = count.digits + sizeof count.digits - 1;
    while (*digit == '9') *digit-- = '0';
    ++*digit;
    if (digit < count.text) {
        count.text = digit;
        ++count.length;
    }
}

void ShowAsBoardText(const char* text, char* out, size_t size) {
    size_t used = 0;
    auto put = [&](const char* bytes, size_t count) {
        if (used + count >= size) return;
        std::memcpy(out + used, bytes, count);
        used += count;
    };
    ForEachCharacter(
        text, SIZE_MAX, [&](const ConsoleText& character, size_t) { put(character.bytes, character.size); },
        [&](const char* bytes, size_t count) {
            // As many of the run's bytes as there is room for.
            size_t room = size - 1 - used;
            put(bytes, count < room ? count : room);
        });
    out[used] = '\0';
}

void PlatformVPrint(const char* format, va_list arguments) {
    char text[1024];
    va_list copy;
    va_copy(copy, arguments);
    int length = std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    if (length < 0) return;
    if (size_t(length) < sizeof text) {
        PlatformWriteConsole(text);
        return;
    }
    // Longer than any line of this program; formatted once more, in full.
    char* long_text = static_cast<char*>(std::malloc(size_t(length) + 1));
    if (!long_text) {
        PlatformWriteConsole(text);
        return;
    }
    std::vsnprintf(long_text, size_t(length) + 1, format, arguments);
    PlatformWriteConsole(long_text);
    std::free(long_text);
}

void PlatformPrint(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PlatformVPrint(format, arguments);
    va_end(arguments);
}

void PlatformEndConsoleLine() {
    if (console_is_terminal && (column > 0 || reached > 0)) {
        GatherLineControl('\n');
        Send();
    }
}

bool PlatformFlushConsole(char* reason, size_t size) {
    Send();
    if (!output_error) return true;
    DescribeError(output_error, reason, size);
    return false;
}

void PlatformRepeatFatalMessage(const char* message) {
    if (console_is_terminal || StandardErrorIsStandardOutput()) return;
    Send();
    const char* parts[] = {"varnok: ", message, "\n"};
    for (const char* part : parts) SendToStandardError(part, std::strlen(part));
}

bool PlatformStandardOutputArrived() {
    char reason[256];
    if (PlatformFlushConsole(reason, sizeof reason)) return true;
    char line[300];
    int length = std::snprintf(line, sizeof line, "varnok: standard output: %s\n", reason);
    SendToStandardError(line, size_t(length));
    return false;
}
