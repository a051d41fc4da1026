// Every test leaves the process as it found it, so that the test program passes run as one
// process, in any order, as well as one test per process. A listener compares what later tests
// depend on before and after each test, fails the test that changed it, and puts it back.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "base/console.h"
#include "base/temporaries.h"

namespace {

struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const file_identity&) const = default;
};

file_identity identity_of(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return {};
    return {st.st_dev, st.st_ino};
}

struct disposition {
    void* handler = nullptr;
    int flags = 0;
    bool operator==(const disposition&) const = default;
};

// Every signal a test could change the action of (the C library keeps two of the first real-time
// ones for itself).
std::map<int, disposition> dispositions()
{
    std::map<int, disposition> d;
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction now;
        if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &now) != 0) continue;
        void* handler = (now.sa_flags & SA_SIGINFO) ? reinterpret_cast<void*>(now.sa_sigaction)
                                                    : reinterpret_cast<void*>(now.sa_handler);
        d[sig] = {handler, now.sa_flags};
    }
    return d;
}

// The open descriptors and what each is.
std::map<int, file_identity> descriptors()
{
    std::map<int, file_identity> d;
    DIR* listing = opendir("/proc/self/fd");
    if (!listing) return d;
    for (dirent* e; (e = readdir(listing));) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd != dirfd(listing)) d[fd] = identity_of(fd);
    }
    closedir(listing);
    return d;
}

struct process_state {
    bool line_open = false;  // a later fatal line would begin with a newline
    mode_t mask = 0;
    std::string folder;
    rlim_t file_size_limit = 0;
    file_identity out, err;
    bool out_failed = false;
    std::map<int, disposition> signals;
    std::map<int, file_identity> open_files;

    static process_state now()
    {
        process_state s;
        s.line_open = console_line_open();
        s.mask = umask(0);
        umask(s.mask);
        char buffer[4096];
        s.folder = getcwd(buffer, sizeof buffer) ? buffer : "";
        rlimit r{};
        getrlimit(RLIMIT_FSIZE, &r);
        s.file_size_limit = r.rlim_cur;
        s.out = identity_of(1);
        s.err = identity_of(2);
        s.out_failed = std::ferror(stdout) != 0;
        s.signals = dispositions();
        s.open_files = descriptors();
        return s;
    }
};

class process_state_guard : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { before_ = process_state::now(); }

    // Runs before the result is printed (test ends go to the listeners in reverse order).
    void OnTestEnd(const testing::TestInfo&) override
    {
        const process_state after = process_state::now();
        if (after.line_open != before_.line_open) {
            ADD_FAILURE() << "the test left the console's line " << (after.line_open ? "open" : "closed");
            console_set_line_open(before_.line_open);
        }
        if (after.mask != before_.mask) {
            ADD_FAILURE() << "the test changed the umask";
            umask(before_.mask);
        }
        if (after.folder != before_.folder) {
            ADD_FAILURE() << "the test changed the current folder to " << after.folder;
            if (chdir(before_.folder.c_str()) != 0) ADD_FAILURE() << "and it cannot be restored";
        }
        EXPECT_EQ(after.file_size_limit, before_.file_size_limit) << "the test changed the file size limit";
        EXPECT_TRUE(after.out == before_.out && after.err == before_.err) << "the test moved a standard stream";
        if (after.out_failed && !before_.out_failed) {
            ADD_FAILURE() << "the test left standard output failed";
            std::clearerr(stdout);
        }
        for (const auto& [sig, was] : before_.signals) {
            if (after.signals.at(sig) == was) continue;
            ADD_FAILURE() << "the test changed the action of signal " << sig << " (" << strsignal(sig) << ")";
            struct sigaction sa {};
            if (was.flags & SA_SIGINFO)
                sa.sa_sigaction = reinterpret_cast<void (*)(int, siginfo_t*, void*)>(was.handler);
            else
                sa.sa_handler = reinterpret_cast<void (*)(int)>(was.handler);
            sa.sa_flags = was.flags;
            sigaction(sig, &sa, nullptr);
        }
        for (const auto& [fd, what] : after.open_files) {
            auto was = before_.open_files.find(fd);
            if (was != before_.open_files.end() && was->second == what) continue;
            ADD_FAILURE() << "the test left descriptor " << fd << (was == before_.open_files.end() ? " open" : " changed");
            if (was == before_.open_files.end()) close(fd);
        }
        for (const auto& [fd, what] : before_.open_files)
            if (!after.open_files.count(fd)) ADD_FAILURE() << "the test closed descriptor " << fd;
    }

    process_state before_;
};

const bool guard_registered = [] {
    // The writers' handlers are the library's from the first write on: in place before any test,
    // so that a test that changes an action is seen, whichever test writes first.
    temporaries_catch_signals();
    testing::UnitTest::GetInstance()->listeners().Append(new process_state_guard);
    return true;
}();

}  // namespace
