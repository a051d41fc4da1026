#include "base/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "base/fatal.h"

namespace {

bool line_open = false;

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
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++) {
        unsigned char c = *p;
        if (c == '\n')
            std::fputs("\\n", to);
        else if (c == '\t')
            std::fputs("\\t", to);
        else if (c < 0x20 || c == 0x7f)
            std::fprintf(to, "\\x%02x", c);
        else
            std::fputc(c, to);
    }
}

void console_print_name(const char* name)
{
    console_print_name(stdout, name);
    if (*name) line_open = true;
}

bool console_line_open() { return line_open; }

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
