#include "base/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"

namespace {

bool line_open = false;

// The length of the UTF-8 sequence at p (1 to 4 bytes); 0 when p does not begin a valid one (a
// stray continuation, an overlong form, a surrogate, past U+10FFFF, cut).
int utf8_sequence(const unsigned char* p)
{
    unsigned char c = p[0];
    int n;
    unsigned char low = 0x80, high = 0xbf;  // the allowed range of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        if (c == 0xe0) low = 0xa0;
        if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        if (c == 0xf0) low = 0x90;
        if (c == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    for (int i = 1; i < n; i++) {
        unsigned char b = p[i];  // the terminating zero fails the test below
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xbf)) return 0;
    }
    return n;
}

// Whether the valid sequence p of n bytes would change the line or its reading order where it
// is shown: a C1 control (line breaks and escape sequences to the tools that read it), U+2028 and
// U+2029 (line breaks to Unicode-aware readers) or a bidirectional mark or control (U+061C,
// U+200E, U+200F, U+202A..U+202E, U+2066..U+2069).
bool breaks_or_reorders(const unsigned char* p, int n)
{
    if (n == 2) return (p[0] == 0xc2 && p[1] <= 0x9f) || (p[0] == 0xd8 && p[1] == 0x9c);
    if (n != 3 || p[0] != 0xe2) return false;
    if (p[1] == 0x80) return p[2] == 0x8e || p[2] == 0x8f || (p[2] >= 0xa8 && p[2] <= 0xae);
    return p[1] == 0x81 && p[2] >= 0xa6 && p[2] <= 0xa9;
}

void put_escaped(std::FILE* to, unsigned char c) { std::fprintf(to, "\\x%02x", c); }

}  // namespace

void console_printf(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    // every format of the program that ends a line ends with its newline
    size_t n = std::strlen(format);
    line_open = n == 0 ? line_open : format[n - 1] != '\n';
}

void console_growth_marks(int64_t n)
{
    for (int64_t i = 0; i < n; i++) std::fputc('|', stdout);
    if (n > 0) line_open = true;
}

void console_print_name(std::FILE* to, const char* name)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p;) {
        unsigned char c = *p;
        if (c < 0x80) {
            if (c == '\n')
                std::fputs("\\n", to);
            else if (c == '\t')
                std::fputs("\\t", to);
            else if (c == '\\')
                std::fputs("\\\\", to);
            else if (c < 0x20 || c == 0x7f)
                put_escaped(to, c);
            else
                std::fputc(c, to);
            p++;
            continue;
        }
        int n = utf8_sequence(p);
        if (n == 0) {
            put_escaped(to, c);
            p++;
        } else if (breaks_or_reorders(p, n)) {
            for (int i = 0; i < n; i++) put_escaped(to, p[i]);
            p += n;
        } else {
            std::fwrite(p, 1, static_cast<size_t>(n), to);
            p += n;
        }
    }
}

void console_print_name(const char* name)
{
    console_print_name(stdout, name);
    if (*name) line_open = true;
}

bool console_line_open() { return line_open; }

void console_set_line_open(bool open) { line_open = open; }

void console_claim_standard_streams()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // the lowest free descriptor: fd itself, as those below it are open
        int taken = open("/dev/null", O_RDONLY);
        if (taken >= 0 && taken != fd) close(taken);
    }
}

void console_finish(const char* func)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fatal(func, "fflush", "write failed", "standard output");
}

namespace {

void put_fatal_line(std::FILE* to, const char* func, const char* call, const char* reason, const char* file)
{
    std::fprintf(to, "ERROR: %s: %s", func, call);
    if (reason) std::fprintf(to, ": %s", reason);
    if (file) {
        std::fputs(": ", to);
        console_print_name(to, file);
    }
    std::fputc('\n', to);
}

}  // namespace

void fatal(const char* func, const char* call, const char* reason, const char* file)
{
    // A standard output that failed once is lost; the line goes where someone may read it.
    bool on_stdout = !std::ferror(stdout);
    if (on_stdout) {
        if (line_open) std::fputc('\n', stdout);
        put_fatal_line(stdout, func, call, reason, file);
        on_stdout = std::fflush(stdout) == 0 && !std::ferror(stdout);
    }
    if (!on_stdout) {
        put_fatal_line(stderr, func, call, reason, file);
        std::fflush(stderr);
    }
    std::exit(1);
}
