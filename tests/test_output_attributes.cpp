// What a replaced or rewritten output file is left with, where the kernel's own rules decide it:
// the attributes of one file even while another user swaps the name, append-only folders (written
// in place, no name made that could never go), set-id bits where the kernel cannot be asked, and
// the sticky rule judged by the filesystem uid and the kernel's overflow ids. Each expectation
// comes from the kernel's answer on a twin where it has one.
#include <gtest/gtest.h>
#include <endian.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/outfile.h"
#include "tests/support/files.h"
#include "tests/support/left_out.h"
#include "tests/support/mounts.h"
#include "tests/support/reference.h"

namespace {

constexpr uid_t root = 0, user = 65532, third = 65533, other = 65534;
constexpr gid_t team = 65531;

// Through the library's writer; its 64 KiB buffer makes a larger output several writes.
void write_through_outfile(const std::string& path, const std::string& bytes)
{
    outfile f;
    outfile_open(&f, "write_through_outfile", path.c_str(), size_t{64} << 10);
    outfile_write(&f, bytes.data(), bytes.size());
    outfile_close(&f);
}

// Bytes that show a write that stopped early or did not truncate.
std::string payload(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>('a' + (seed >> 24) % 26);
    }
    return s;
}

// A file's bytes, or "<none>" where there is none to read: one case's failure ends no other case.
std::string bytes_of(const std::string& path)
{
    try {
        return text_of(path);
    } catch (const std::runtime_error&) {
        return "<none>";
    }
}

ino_t inode_of(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

mode_t mode_of(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string octal(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

void put_file(const std::string& path, const std::string& bytes, uid_t owner, gid_t group, mode_t mode)
{
    write_file(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_EQ(chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// The folder "in" in dir, with the owners and mode given; dir itself open to everyone.
std::string make_folder(const scratch_dir& dir, uid_t owner, gid_t group, mode_t mode)
{
    const std::string folder = dir.file("in");
    EXPECT_EQ(chmod(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(chown(folder.c_str(), owner, group), 0);
    EXPECT_EQ(chmod(folder.c_str(), mode), 0);
    return folder;
}

bool write_text(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0 && close(fd) != 0) return false;
    return written;
}

// What the kernel lets a process do with the existing file at path once ids() has set its ids:
// open it for writing, truncated as `>` does, and rename a file of its own from the same folder
// over it. On a twin: kernel_lets in tests/support, for ids that become() cannot give.
kernel_answer kernel_lets_with(const std::string& path, const std::function<bool()>& ids)
{
    const std::string own = path.substr(0, path.rfind('/') + 1) + ".kernel_lets";
    child_result r = in_child([&] {
        if (!ids()) _exit(2);
        int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        std::printf("%c", fd >= 0 ? 'w' : '-');
        if (fd >= 0) close(fd);
        fd = open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return;
        close(fd);
        if (rename(own.c_str(), path.c_str()) == 0)
            std::printf("r");
        else
            unlink(own.c_str());
    });
    EXPECT_EQ(r.status, 0) << "the ids could not be taken";
    return {r.out.find('w') != std::string::npos, r.out.find('r') != std::string::npos};
}

// --- ACLs, as the kernel keeps them in the extended attribute ---

struct acl_entry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id = static_cast<uint32_t>(ACL_UNDEFINED_ID);
};

constexpr uint16_t rw = ACL_READ | ACL_WRITE;

bool set_access_acl(const std::string& path, const std::vector<acl_entry>& entries)
{
    std::string bytes;
    const posix_acl_xattr_header h{htole32(POSIX_ACL_XATTR_VERSION)};
    bytes.append(reinterpret_cast<const char*>(&h), sizeof h);
    for (const acl_entry& e : entries) {
        const posix_acl_xattr_entry x{htole16(e.tag), htole16(e.perm), htole32(e.id)};
        bytes.append(reinterpret_cast<const char*>(&x), sizeof x);
    }
    return setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0;
}

// Everything of a file that a replacement keeps: owners, mode, the access ACL's bytes ("none").
struct attributes {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::string acl;
    bool operator==(const attributes&) const = default;
};

attributes attributes_of(const std::string& path)
{
    attributes a;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return {0, 0, 0, "gone"};
    a.uid = st.st_uid;
    a.gid = st.st_gid;
    a.mode = st.st_mode & 07777;
    char bytes[512];
    const ssize_t n = lgetxattr(path.c_str(), "system.posix_acl_access", bytes, sizeof bytes);
    a.acl = n >= 0 ? std::string(bytes, static_cast<size_t>(n)) : errno == ENODATA ? "none" : "unreadable";
    return a;
}

std::string describe(const attributes& a)
{
    return std::to_string(a.uid) + ":" + std::to_string(a.gid) + " " + octal(a.mode) +
           (a.acl == "none" ? " no ACL" : " an ACL of " + std::to_string(a.acl.size()) + " bytes");
}

// --- the two forms of temporary ---

// Makes the child (running the caller's code next) one whose writes take the named form: a
// mount namespace of its own with an empty tmpfs over /proc, so no descriptor is reached through
// /proc/self/fd. False when that cannot be set up, or folder still has unnamed files.
bool hide_proc(const std::string& folder)
{
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") == 0 && unnamed_files_error(folder) != 0;
}

// f in a child, on the named form where asked; status 77 when that form cannot be had.
child_result in_form(bool named, const std::string& folder, const std::function<void()>& f)
{
    return in_child([&] {
        if (named ? !hide_proc(folder) : unnamed_files_error(folder) != 0) _exit(77);
        f();
    });
}

const char* form_name(bool named) { return named ? "named form" : "unnamed form"; }

bool folders_can_be_append_only()
{
    scratch_dir dir;
    const std::string probe = dir.file("probe");
    if (mkdir(probe.c_str(), 0755) != 0) return false;
    file_flags_cleared cleared(probe);
    return set_file_flags(probe, FS_APPEND_FL);
}

// A process of user's, in the group team, that swaps the names a and b over and over by
// RENAME_EXCHANGE while it runs, stopped between a test's rounds; killed and reaped at the end.
class swapper {
public:
    swapper(const std::string& a, const std::string& b)
    {
        void* shared = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return;
        swaps_ = new (shared) std::atomic<long>(0);
        pid_ = fork();
        if (pid_ != 0) return;
        if (!become(user, user, {team})) _exit(2);
        while (syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) swaps_->fetch_add(1);
        _exit(3);
    }
    ~swapper()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (swaps_) munmap(swaps_, sizeof(std::atomic<long>));
    }
    swapper(const swapper&) = delete;
    swapper& operator=(const swapper&) = delete;
    // Stops it between two swaps, once it has swapped; false when it ended instead.
    bool stop()
    {
        if (!go_on()) return false;
        int status = 0;
        if (kill(pid_, SIGSTOP) != 0 || waitpid(pid_, &status, WUNTRACED) != pid_ || !WIFSTOPPED(status)) return false;
        seen_ = swaps_->load();
        return true;
    }
    // Lets it go on, and returns once it has swapped again; false when it ended instead.
    bool go() { return kill(pid_, SIGCONT) == 0 && go_on(); }

private:
    bool go_on()
    {
        if (pid_ <= 0) return false;
        const long seen = seen_;
        for (int status = 0; swaps_->load() == seen;) {
            if (waitpid(pid_, &status, WNOHANG) != 0) {
                pid_ = -1;
                return false;
            }
            sched_yield();
        }
        return true;
    }

    std::atomic<long>* swaps_ = nullptr;
    long seen_ = 0;
    pid_t pid_ = -1;
};

// The bytes of a test's round n.
std::string round_text(int n) { return "round " + std::to_string(n) + "\n"; }

// A child that writes round_text(n) to path through the library's writer on each call of
// write_round(n): one process for many writes, since a fork costs more here than a write. An
// error line of the writer's goes to the test's output.
class writer_child {
public:
    explicit writer_child(const std::string& path)
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        std::fflush(stdout);
        pid_ = fork();
        if (pid_ == 0) {
            close(ends[0]);
            for (int n; recv(ends[1], &n, sizeof n, MSG_WAITALL) == sizeof n;) {
                write_through_outfile(path, round_text(n));
                if (send(ends[1], "", 1, MSG_NOSIGNAL) != 1) _exit(2);
            }
            _exit(0);
        }
        close(ends[1]);
        socket_ = ends[0];
    }
    ~writer_child()
    {
        if (socket_ >= 0) close(socket_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    writer_child(const writer_child&) = delete;
    writer_child& operator=(const writer_child&) = delete;
    // False when the writer ended instead of writing.
    bool write_round(int n)
    {
        char done;
        return pid_ > 0 && send(socket_, &n, sizeof n, MSG_NOSIGNAL) == sizeof n && recv(socket_, &done, 1, 0) == 1;
    }

private:
    int socket_ = -1;
    pid_t pid_ = -1;
};

}  // namespace

// While a member of the folder's group keeps swapping the destination with a file of its own
// (another owner, group, mode and an ACL), each file root writes has the whole attributes of one
// of the two: they are all read from one open descriptor of the file judged. Reading them by name
// in two steps gave root's file the member's ACL in some of the writes.
TEST(output_attributes, a_replacement_has_one_files_attributes_while_the_name_is_swapped)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the files other owners and swap as another user";
    scratch_dir dir;
    const std::string folder = make_folder(dir, root, team, 02775);
    const std::string dest = folder + "/list.xml", twin = folder + "/twin";
    {
        const std::string probe = folder + "/probe";
        write_file(probe, {});
        const bool acls = set_access_acl(probe, {{ACL_USER_OBJ, rw}, {ACL_GROUP_OBJ, ACL_READ}, {ACL_MASK, ACL_READ}, {ACL_OTHER, 0}});
        unlink(probe.c_str());
        if (!acls) GTEST_SKIP() << "no ACLs on the file system of " << folder;
    }
    const std::string roots_text = "root's file\n", members_text = "the member's file\n";
    auto lay_out = [&] {
        unlink(dest.c_str());
        unlink(twin.c_str());
        put_file(dest, roots_text, root, root, 0644);
        put_file(twin, members_text, user, team, 0660);
        EXPECT_TRUE(set_access_acl(twin, {{ACL_USER_OBJ, rw}, {ACL_USER, rw, third}, {ACL_GROUP_OBJ, ACL_READ},
                                          {ACL_MASK, rw}, {ACL_OTHER, 0}}));
    };
    ASSERT_NO_FATAL_FAILURE(lay_out());
    swapper swaps(dest, twin);
    ASSERT_TRUE(swaps.stop()) << "the member could not swap the files";
    writer_child writer(dest);
    std::map<std::string, int> outcomes;
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_NO_FATAL_FAILURE(lay_out());
        const attributes roots = attributes_of(dest), members = attributes_of(twin);
        ASSERT_TRUE(swaps.go()) << "the member could not swap the files";
        const bool written_now = writer.write_round(round);
        ASSERT_TRUE(swaps.stop());
        ASSERT_TRUE(written_now) << "the write failed";
        const std::string bytes = round_text(round);
        ASSERT_EQ(names_in(folder), (std::set<std::string>{"list.xml", "twin"}));
        const bool new_at_dest = bytes_of(dest) == bytes;
        const std::string written = new_at_dest ? dest : twin, left = new_at_dest ? twin : dest;
        ASSERT_EQ(bytes_of(written), bytes);
        // the file the rename did not replace is as it was
        const std::string left_text = bytes_of(left);
        ASSERT_TRUE(left_text == roots_text || left_text == members_text) << left_text;
        EXPECT_EQ(attributes_of(left), left_text == roots_text ? roots : members);
        const attributes got = attributes_of(written);
        const char* whose = got == roots ? "root's" : got == members ? "the member's" : "a mix of";
        EXPECT_TRUE(got == roots || got == members)
            << "the new file has " << describe(got) << ", root's had " << describe(roots) << ", the member's "
            << describe(members);
        outcomes[std::string(whose) + " attributes, in the place of " +
                 (left_text == roots_text ? "the member's file" : "root's file")]++;
    }
    std::string summary;
    for (const auto& [outcome, n] : outcomes) summary += std::to_string(n) + " x " + outcome + "; ";
    RecordProperty("outcomes", summary);
    std::printf("outcomes: %s\n", summary.c_str());
}

// In an append-only folder the kernel lets files be made but no name go, by a rename or an
// unlink, even for root. An existing file is written where it is, as `>` writes it: the kernel
// truncates it for root, and refuses a rename over it. A new file is made under its name: linked
// there straight from the unnamed form, created in place on the named form, never under a hidden
// name that could not be removed. Nothing else appears on either form.
TEST(output_attributes, a_file_in_an_append_only_folder_is_written_without_a_name_that_could_never_go)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mark a folder append-only";
    if (!folders_can_be_append_only()) GTEST_SKIP() << "folders cannot be marked append-only here";
    const std::string bytes = payload(300 << 10, 7);
    // longer than the output: a write in place that does not truncate leaves some of it
    const std::string filler(bytes.size() + 4096, 'x');
    struct append_case {
        const char* name;
        bool existing;
        bool named;  // the form of temporary the writer takes
    };
    const append_case cases[] = {
        {"an_existing_file", true, false},
        {"an_existing_file", true, true},
        {"a_new_file", false, false},
        {"a_new_file", false, true},
    };
    for (const append_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << form_name(c.named));
        if (c.existing) {
            scratch_dir twin;
            const std::string folder = make_folder(twin, root, root, 0755);
            ASSERT_NO_FATAL_FAILURE(put_file(folder + "/out", filler, root, root, 0644));
            file_flags_cleared cleared(folder);
            ASSERT_TRUE(set_file_flags(folder, FS_APPEND_FL));
            const kernel_answer k = kernel_lets(folder + "/out", root);
            ASSERT_TRUE(k.writes && !k.renames_over)
                << "the kernel lets root write it " << k.writes << ", rename over it " << k.renames_over;
        }
        scratch_dir dir;
        const std::string folder = make_folder(dir, root, root, 0755), path = folder + "/out";
        if (c.existing) {
            ASSERT_NO_FATAL_FAILURE(put_file(path, filler, root, root, 0644));
        }
        const ino_t before = inode_of(path);
        file_flags_cleared cleared(folder);
        ASSERT_TRUE(set_file_flags(folder, FS_APPEND_FL));
        const child_result r = in_form(c.named, folder, [&] { write_through_outfile(path, bytes); });
        if (r.status == 77) {
            ADD_FAILURE() << "the " << form_name(c.named) << " cannot be had in " << folder;
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(names_in(folder), std::set<std::string>{"out"});
        EXPECT_TRUE(bytes_of(path) == bytes) << "not the output: " << bytes_of(path).size() << " bytes";
        if (c.existing) {
            EXPECT_EQ(inode_of(path), before) << "replaced";
            EXPECT_EQ(mode_of(path), 0644u);
        }
    }
}

// Mode 0 checks the list's name before the first slice by the same rules: an existing list in an
// append-only folder, or a new one on either form, passes and is then written whole where it is,
// nothing else made. A user who may not write the existing list, which the folder keeps from
// being replaced, is refused before slice 0 is read: there is no slice 0, whose reading would
// print another line.
TEST(output_attributes, mode_0_checks_and_writes_a_list_in_an_append_only_folder)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mark a folder append-only and run orvane as another user";
    if (!folders_can_be_append_only()) GTEST_SKIP() << "folders cannot be marked append-only here";
    const grid g = random_grid(41, 3, 12, 14, 0.5);
    std::string complete;
    {
        scratch_dir plain;
        write_stack(plain.file("s"), g);
        ASSERT_EQ(run_orvane({plain.file("s"), "3", "0"}).status, 0);
        complete = bytes_of(plain.file("s-128-255-26.xml"));
    }
    struct mode0_case {
        const char* name;
        bool existing;
        bool named;
        uid_t caller;
        int slices;  // in the folder
    };
    const mode0_case cases[] = {
        {"an_existing_list", true, false, root, 3},
        {"an_existing_list", true, true, root, 3},
        {"a_new_list", false, false, root, 3},
        {"a_new_list", false, true, root, 3},
        {"an_existing_list_the_user_may_not_write", true, false, other, 0},
    };
    const std::string filler(complete.size() + 4096, 'x');
    for (const mode0_case& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
        // the sanitizer reads its options and, at the end, the threads from /proc
        if (c.named) {
            left_out(std::string(c.name) + ", named form: a sanitized orvane does not run without /proc");
            continue;
        }
#endif
        SCOPED_TRACE(testing::Message() << c.name << ", " << form_name(c.named));
        scratch_dir dir;
        const std::string folder = make_folder(dir, root, root, 0777), prefix = folder + "/s";
        const std::string xml = prefix + "-128-255-26.xml";
        grid stack = g;
        stack.slices = c.slices;
        write_stack(prefix, stack);
        if (c.existing) {
            ASSERT_NO_FATAL_FAILURE(put_file(xml, filler, root, root, 0644));
        }
        kernel_answer k{true, false};
        if (c.existing) {
            scratch_dir twin;
            const std::string twin_folder = make_folder(twin, root, root, 0777), twin_xml = twin_folder + "/list";
            ASSERT_NO_FATAL_FAILURE(put_file(twin_xml, filler, root, root, 0644));
            file_flags_cleared cleared(twin_folder);
            ASSERT_TRUE(set_file_flags(twin_folder, FS_APPEND_FL));
            k = kernel_lets(twin_xml, c.caller);
            EXPECT_FALSE(k.renames_over);
        }
        const std::set<std::string> names = names_in(folder);
        const ino_t before = inode_of(xml);
        file_flags_cleared cleared(folder);
        ASSERT_TRUE(set_file_flags(folder, FS_APPEND_FL));
        const child_result r = in_form(c.named, folder, [&] {
            run_options o;
            o.uid = c.caller == root ? -1 : static_cast<int>(c.caller);
            const run_result run = run_orvane({prefix, "3", "0"}, o);
            std::printf("status %i\n%s", run.status, run.out.c_str());
        });
        if (r.status == 77) {
            ADD_FAILURE() << "the " << form_name(c.named) << " cannot be had in " << folder;
            continue;
        }
        ASSERT_EQ(r.status, 0);
        std::set<std::string> want = names;
        if (!k.writes) {
            EXPECT_EQ(r.out, "status 1\n\narguments: " + prefix +
                                 " 3 0 128 255 26 100 3\nERROR: linesegmentation3dstatbig_2_xml: fopen: " + xml + "\n");
            EXPECT_TRUE(bytes_of(xml) == filler) << "the list was changed";
        } else {
            EXPECT_EQ(r.out.substr(0, 9), "status 0\n") << r.out;
            EXPECT_EQ(r.out.find("ERROR: "), std::string::npos) << r.out;
            EXPECT_TRUE(bytes_of(xml) == complete) << "not the list: " << bytes_of(xml).size() << " bytes";
            if (c.existing) {
                EXPECT_EQ(inode_of(xml), before) << "replaced";
            } else {
                want.insert("s-128-255-26.xml");
            }
        }
        EXPECT_EQ(names_in(folder), want);
    }
}

namespace {

// From here on ftruncate fails with EIO (the call's number alone: the tests run in the build's
// own system call convention); false where no seccomp filter can be set or it does not hold.
bool fail_ftruncate()
{
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ftruncate, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        return false;
    const int fd = memfd_create("probe", MFD_CLOEXEC);
    const bool fails = fd >= 0 && ftruncate(fd, 1) != 0 && errno == EIO;
    if (fd >= 0) close(fd);
    return fails;
}

}  // namespace

// The writer asks the kernel which set-id bits a write by the caller keeps, by a truncation of the
// replacement to its own size. Where that fails, the bits go: for a user without CAP_FSETID that
// is what `>` by the same user leaves on a twin; for root, who would keep them, it is the safe
// side, the rest of the mode kept.
TEST(output_attributes, set_id_bits_go_when_the_kernel_cannot_be_asked_which_a_write_keeps)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the files another owner";
    if (in_child([] { _exit(fail_ftruncate() ? 0 : 77); }).status != 0) GTEST_SKIP() << "no seccomp filter here";
    const std::string bytes = payload(100 << 10, 9);
    for (mode_t mode : {mode_t{04755}, mode_t{02755}, mode_t{06755}})
        for (uid_t caller : {user, root}) {
            SCOPED_TRACE(testing::Message() << octal(mode) << (caller == root ? ", written by root" : ", by its owner"));
            auto lay_out = [&](const scratch_dir& d) {
                const std::string path = make_folder(d, user, user, 0755) + "/out";
                put_file(path, "the file as it was\n", user, user, mode);
                return path;
            };
            mode_t want = mode & 01777;
            if (caller != root) {
                scratch_dir twin;
                const std::string path = lay_out(twin);
                child_result r = in_child([&] {
                    if (!become(caller)) _exit(2);
                    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
                        close(fd) != 0)
                        _exit(3);
                });
                ASSERT_EQ(r.status, 0) << "`>` failed";
                want = mode_of(path);
            }
            scratch_dir dir;
            const std::string path = lay_out(dir);
            const ino_t before = inode_of(path);
            child_result r = in_child([&] {
                if (!become(caller) || !fail_ftruncate()) _exit(2);
                write_through_outfile(path, bytes);
            });
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_NE(inode_of(path), before) << "written in place, not through a temporary";
            EXPECT_TRUE(bytes_of(path) == bytes);
            EXPECT_EQ(octal(mode_of(path)), octal(want));
        }
}

namespace {

// root's process with the file access of user's alone: groups {team}, then its filesystem gid and
// uid; the kernel takes the file capabilities (CAP_FOWNER...) out of its effective set with the
// uid. Its effective uid stays 0.
bool file_access_of_user()
{
    const gid_t groups[] = {team};
    if (setgroups(1, groups) != 0) return false;
    setfsgid(user);
    setfsuid(user);
    return setfsuid(static_cast<uid_t>(-1)) == user && setfsgid(static_cast<gid_t>(-1)) == user && geteuid() == 0;
}

// A file in "in/out" of dir, of the owners given, with folder and file modes for a group's share.
struct sticky_layout {
    uid_t folder_owner;
    gid_t folder_group;
    uid_t owner;
    gid_t group;
};

std::string lay_out_sticky(const scratch_dir& dir, const sticky_layout& l, const std::string& bytes)
{
    const std::string path = make_folder(dir, l.folder_owner, l.folder_group, 01770) + "/out";
    put_file(path, bytes, l.owner, l.group, 0660);
    return path;
}

// Writes over path with ids() set in a child, as a rename can replace it or else in place, and
// compares the writer's choice with the kernel's answer on a twin: written in place exactly when
// the kernel refuses the rename.
void expect_the_kernels_choice(const sticky_layout& l, const std::function<bool()>& ids)
{
    const std::string bytes = payload(100 << 10, 11), filler(bytes.size() + 4096, 'x');
    kernel_answer k;
    {
        scratch_dir twin;
        k = kernel_lets_with(lay_out_sticky(twin, l, filler), ids);
    }
    ASSERT_TRUE(k.writes) << "the kernel does not let the process write the file";
    scratch_dir dir;
    const std::string path = lay_out_sticky(dir, l, filler);
    const ino_t before = inode_of(path);
    child_result r = in_child([&] {
        if (!ids()) _exit(2);
        write_through_outfile(path, bytes);
    });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(names_in(dir.file("in")), std::set<std::string>{"out"});
    EXPECT_TRUE(bytes_of(path) == bytes) << "not the output: " << bytes_of(path).size() << " bytes";
    if (k.renames_over) {
        EXPECT_NE(inode_of(path), before) << "written in place where the kernel lets a rename replace it";
    } else {
        EXPECT_EQ(inode_of(path), before) << "replaced where the kernel refuses a rename";
    }
}

}  // namespace

// The sticky rule is the kernel's by the filesystem uid, not the effective one: root's process
// with user's filesystem ids may not rename over a third user's file in root's sticky group folder
// (it is not the folder's owner as the kernel judges it, and has no CAP_FOWNER then), and writes it
// in place; in user's own folder, or over user's own file, it may, and the file is replaced.
TEST(output_attributes, the_sticky_rule_is_judged_by_the_filesystem_uid)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files other owners and take another filesystem uid";
    struct fs_case {
        const char* name;
        sticky_layout layout;
    };
    const fs_case cases[] = {
        {"a_third_users_file_in_roots_folder", {root, team, third, team}},
        {"a_third_users_file_in_the_users_folder", {user, team, third, team}},
        {"the_users_own_file_in_roots_folder", {root, team, user, team}},
    };
    for (const fs_case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_the_kernels_choice(c.layout, file_access_of_user);
    }
}

namespace {

// Sets the kernel's overflow uid and gid to value while it lives, and puts back what they were.
class overflow_ids_set {
public:
    explicit overflow_ids_set(unsigned value) : uid_(text_of(uid_path)), gid_(text_of(gid_path))
    {
        set_ = write_text(uid_path, std::to_string(value)) && write_text(gid_path, std::to_string(value));
    }
    ~overflow_ids_set()
    {
        write_text(uid_path, uid_);
        write_text(gid_path, gid_);
    }
    overflow_ids_set(const overflow_ids_set&) = delete;
    overflow_ids_set& operator=(const overflow_ids_set&) = delete;
    bool set() const { return set_; }

private:
    static constexpr const char* uid_path = "/proc/sys/kernel/overflowuid";
    static constexpr const char* gid_path = "/proc/sys/kernel/overflowgid";
    std::string uid_, gid_;
    bool set_ = false;
};

// In a child: groups {team}, then a user namespace of its own that maps gid 0 and the uids in
// uid_map ("0 0 1": its own alone), of whose every capability it is root; every other id shows
// there as the overflow id. Returns in a process of that namespace, made for it: the child itself
// writes the maps, with the rights it has where the namespace is made (a process inside may map
// only its own uid), waits for that process and ends with its status.
bool namespace_root(const char* uid_map)
{
    const gid_t groups[] = {team};
    int ready[2], go[2];
    if (setgroups(1, groups) != 0 || pipe(ready) != 0 || pipe(go) != 0) _exit(2);
    std::fflush(stdout);
    const pid_t inside = fork();
    if (inside == 0) {
        close(ready[0]);
        close(go[1]);
        char c;
        if (unshare(CLONE_NEWUSER) != 0 || write(ready[1], "", 1) != 1 || read(go[0], &c, 1) != 1) _exit(77);
        return true;
    }
    close(ready[1]);
    close(go[0]);
    char c;
    const std::string maps = "/proc/" + std::to_string(inside) + "/";
    const bool mapped = inside > 0 && read(ready[0], &c, 1) == 1 && write_text((maps + "uid_map").c_str(), uid_map) &&
                        write_text((maps + "gid_map").c_str(), "0 0 1") && write(go[1], "", 1) == 1;
    close(go[1]);
    int status = 0;
    if (inside > 0) waitpid(inside, &status, 0);
    _exit(mapped && WIFEXITED(status) ? WEXITSTATUS(status) : 77);
}

}  // namespace

// In a user namespace the owner of a file that it does not map shows as the kernel's overflow uid
// (its group as the overflow gid), and the namespace's root has no CAP_FOWNER over a file whose
// owner or group it does not map: in a sticky group folder of an unmapped user it may not rename
// over it, and the file is written in place; its own file is replaced. The overflow ids are set to
// another value than the usual 65534 while the test runs, so the writer must take them from the
// kernel.
TEST(output_attributes, an_owner_shown_as_the_kernels_overflow_uid_is_one_that_is_not_mapped)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files other owners and set the kernel's overflow ids";
    if (in_child([] { _exit(namespace_root("0 0 1") ? 0 : 77); }).status != 0)
        GTEST_SKIP() << "no user namespace of a child's own here";
    constexpr unsigned overflow = 65530;
    overflow_ids_set overflow_ids(overflow);
    if (!overflow_ids.set()) GTEST_SKIP() << "the kernel's overflow ids cannot be set here";
    const char* const own_uid = "0 0 1";
    const std::string own_and_third = "0 0 1\n" + std::to_string(third) + " " + std::to_string(third) + " 1";
    struct ns_case {
        const char* name;
        sticky_layout layout;
        const char* uid_map;
        std::string shown;  // the file's owner and group as the namespace sees them
    };
    const std::string unmapped = std::to_string(overflow);
    const ns_case cases[] = {
        {"an_unmapped_owners_file_of_an_unmapped_group", {user, team, third, team}, own_uid, unmapped + ":" + unmapped},
        {"an_unmapped_owners_file_of_a_mapped_group", {user, team, third, root}, own_uid, unmapped + ":0"},
        {"a_mapped_owners_file_of_an_unmapped_group", {user, team, third, team}, own_and_third.c_str(),
         std::to_string(third) + ":" + unmapped},
        {"the_namespace_roots_own_file", {user, team, root, root}, own_uid, "0:0"},
    };
    for (const ns_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ids = [&] { return namespace_root(c.uid_map); };
        // the premise: the kernel shows the owners as the overflow ids now set, or as themselves
        {
            scratch_dir dir;
            const std::string path = lay_out_sticky(dir, c.layout, "");
            child_result r = in_child([&] {
                struct stat st;
                if (!ids() || stat(path.c_str(), &st) != 0) _exit(2);
                std::printf("%u:%u", static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
            });
            ASSERT_EQ(r.status, 0);
            EXPECT_EQ(r.out, c.shown);
        }
        expect_the_kernels_choice(c.layout, ids);
    }
}
