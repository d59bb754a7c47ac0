// The parts of the platform layer that standard C gives on every system: the
// memory of the last failed open, and the report file with DOS line ends.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "platform_internal.h"

static char failed_host_path[HOST_PATH_SIZE];
static char failed_reason[256];

void ForgetFailure() { failed_reason[0] = '\0'; }

bool HasFailure() { return failed_reason[0] != '\0'; }

void RememberFailure(const char* host_path, const char* reason) {
    std::snprintf(failed_host_path, sizeof failed_host_path, "%s", host_path);
    std::snprintf(failed_reason, sizeof failed_reason, "%s", reason);
}

void PlatformExplainLastFailure() {
    if (HasFailure()) std::fprintf(stderr, "varnok: %s: %s\n", failed_host_path, failed_reason);
}

// ---------------------------------------------------------------------------
// The report: a text file of the DOS world, CR LF at every line end, whatever
// the host's own line end is (it is written in binary).

struct PlatformTextFile {
    FILE* stream;
    int error;  // the first write error, 0 while all went well
};
static PlatformTextFile text_file;
static char text_file_host[HOST_PATH_SIZE];

PlatformTextFile* PlatformCreateTextFile(const char* dos_path) {
    ForgetFailure();
    if (text_file.stream || !HostPath(dos_path, text_file_host, sizeof text_file_host)) return nullptr;
    FILE* stream = std::fopen(text_file_host, "wb");
    if (!stream) {
        RememberFailure(text_file_host, std::strerror(errno));
        return nullptr;
    }
    text_file = PlatformTextFile{stream, 0};
    return &text_file;
}

static void Put(PlatformTextFile* file, const char* bytes, size_t count) {
    if (count && std::fwrite(bytes, 1, count, file->stream) != count && !file->error)
        file->error = errno ? errno : EIO;
}

void PlatformWriteText(PlatformTextFile* file, const char* text) {
    while (*text) {
        size_t line = std::strcspn(text, "\n");
        Put(file, text, line);
        text += line;
        if (*text == '\n') {
            Put(file, "\r\n", 2);
            ++text;
        }
    }
}

void CloseTextFile() {
    if (text_file.stream) std::fclose(text_file.stream);
    text_file = PlatformTextFile{};
}

bool PlatformCloseTextFile(PlatformTextFile* file) {
    errno = 0;
    int error = file->error;
    if (std::fclose(file->stream) != 0 && !error) error = errno ? errno : EIO;
    if (error) RememberFailure(text_file_host, std::strerror(error));
    *file = PlatformTextFile{};
    return error == 0;
}
