// What the writers leave on disk: after a failed write or a signal neither the file nor a
// temporary exists, and a file that was there is untouched; after a successful one the file has
// the permissions that fopen(path, "wb") gives (an existing one its own, and its owners), and
// nothing else is left in the folder; links lead to where the file is made, as the kernel follows
// them (its rules for sticky world-writable folders included, and names as long as it resolves);
// what is not a regular file, or is append-only or immutable, is refused; a file mounted onto the
// name or named by a descriptor in procfs, and one the caller may write but not rename over, is
// written in place (its inode kept), a replaced one renamed over (a new inode) and given the mode
// and ACL that `>` leaves. Every XML and PNG writer, on both forms of temporary: in a local scratch
// folder (unnamed files) and on a bindfs mount (hidden names beside the file).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <endian.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ls2d/ls2d.h"
#include "ls3d/ls3d.h"
#include "ls3d/masks.h"
#include "pngio/pngio.h"
#include "tests/support/files.h"
#include "tests/support/left_out.h"
#include "tests/support/mounts.h"
#include "tests/support/reference.h"
#include "tests/support/volumes.h"
#include "tests/support/capture.h"

namespace {

// Records built once, each giving an output of some tens of KiB or more: larger than a small
// file system, and for the XML lists larger than the writer's buffer.
const linesegmentation3dstatbig& volume()
{
    static linesegmentation3dstatbig v = [] {
        linesegmentation3dstatbig l = volume_from_grid<linesegmentation3dstatbig>(random_grid(21, 6, 40, 40, 0.5));
        linesegmentation3dstatbig_cc26(&l, 1 + 6 * 40 * 40);
        return l;
    }();
    return v;
}

const std::vector<unsigned char>& noise_bytes()
{
    static std::vector<unsigned char> b = [] {
        grid g = random_grid(22, 1, 200, 200, 0.5);
        return std::vector<unsigned char>(g.v.begin(), g.v.end());
    }();
    return b;
}

const linesegmentation2d& image_plain()
{
    static linesegmentation2d im = [] {
        linesegmentation2d l = linesegmentation2d_bin_2_ls(noise_bytes().data(), 200, 200, 1, 0);
        linesegmentation2d_cc8(&l, 1 + 200 * 200);
        return l;
    }();
    return im;
}

const linesegmentation2dstat& image_stat()
{
    static linesegmentation2dstat im = [] {
        linesegmentation2dstat l = linesegmentation2dstat_bin_2_ls(noise_bytes().data(), 200, 200, 1, 0);
        linesegmentation2dstat_cc8(&l, 1 + 200 * 200);
        return l;
    }();
    return im;
}

// The statbig list of an image made by hand: one region per row, one segment per region.
const linesegmentation2dstatbig& image_statbig()
{
    static std::vector<linesegment2dbig> segments(2000);
    static std::vector<region2dstatbig> regions(2000);
    static linesegmentation2dstatbig im = [] {
        linesegmentation2dstatbig l = linesegmentation2dstatbig_init();
        for (int i = 0; i < 2000; i++) {
            segments[i] = {i, nullptr, i % 7, 100 + i % 13};
            regions[i].head = regions[i].tail = &segments[i];
            regions[i].linesegments = 1;
            regions[i].surface = 101 + i % 13 - i % 7;
        }
        l.rows = 2000;
        l.cols = 113;
        l.regionarray.data = regions.data();
        l.regionarray.count = 2000;
        return l;
    }();
    return im;
}

// Bytes that do not compress: an 8-bit PNG of them is as large as the image.
const std::vector<unsigned char>& grey_bytes()
{
    static std::vector<unsigned char> b = [] {
        std::vector<unsigned char> v(300 * 300);
        uint32_t x = 12345;
        for (unsigned char& c : v) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<unsigned char>(x >> 24);
        }
        return v;
    }();
    return b;
}

const linesegmentation3dstat& mask_volume()
{
    static linesegmentation3dstat v = volume_from_grid<linesegmentation3dstat>(random_grid(23, 1, 400, 400, 0.5));
    return v;
}

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

struct writer_case {
    const char* name;
    const char* func;  // the function named in the error line
    const char* file;  // the name of the file it writes in the folder
    std::function<void(const std::string& path)> write;
};

const writer_case writer_cases[] = {
    {"xml3d", "linesegmentation3dstatbig_2_xml", "list.xml",
     [](const std::string& p) { linesegmentation3dstatbig_2_xml(&volume(), p.c_str()); }},
    {"xml2d_plain", "linesegmentation2d_2_xml", "list.xml",
     [](const std::string& p) { linesegmentation2d_2_xml(&image_plain(), p.c_str()); }},
    {"xml2d_stat", "linesegmentation2dstat_2_xml", "list.xml",
     [](const std::string& p) { linesegmentation2dstat_2_xml(&image_stat(), p.c_str()); }},
    {"xml2d_statbig", "linesegmentation2dstatbig_2_xml", "list.xml",
     [](const std::string& p) { linesegmentation2dstatbig_2_xml(&image_statbig(), p.c_str()); }},
    {"png_8bit", "bytematrix_2_greyscale_png", "image.png",
     [](const std::string& p) { bytematrix_2_greyscale_png(grey_bytes().data(), 300, 300, p.c_str()); }},
    {"png_1bit_random", "random_2_binary_png", "image.png",
     [](const std::string& p) { random_2_binary_png(700, 700, 0.5, p.c_str()); }},
    {"mask_slices", "bytematrix_2_greyscale_png", "data0000.png",
     [](const std::string& p) { linesegmentation3dstat_ls_2_png(&mask_volume(), folder_of(p).c_str()); }},
};
// The writers above whose caller names the whole file (all but the mask slices, the last).
const writer_case* const named_writers_end = std::end(writer_cases) - 1;

void PrintTo(const writer_case& w, std::ostream* os) { *os << w.name; }

mode_t mode_of(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A file replaced by the rename of a temporary gets the temporary's inode; one written in place
// keeps its own. 0 when there is none.
ino_t inode_of(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string octal(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

const std::string old_text = "the file as it was before\n";

// A folder holding, when existing, the destination with old_text and mode 0640.
std::string prepare(const scratch_dir& dir, const writer_case& w, bool existing)
{
    const std::string path = dir.file(w.file);
    if (existing) {
        write_file(path, std::vector<uint8_t>(old_text.begin(), old_text.end()));
        chmod(path.c_str(), 0640);
    }
    return path;
}

void expect_untouched(const scratch_dir& dir, const writer_case& w, bool existing)
{
    const std::string path = dir.file(w.file);
    if (existing) {
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{w.file});
        EXPECT_EQ(text_of(path), old_text);
        EXPECT_EQ(mode_of(path), 0640u);
    } else {
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{});
    }
}

// The bytes a successful write gives, written into a folder of their own.
std::string good_output(const writer_case& w)
{
    scratch_dir dir;
    const std::string path = dir.file(w.file);
    printed_by([&] { w.write(path); });
    return text_of(path);
}

// Writes past limit bytes of a file fail with EFBIG instead of ending the process.
void limit_file_size(rlim_t limit)
{
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
}

// A file with old_text (or bytes), its owners and mode as given.
void put_old_file(const std::string& path, uid_t owner, gid_t group, mode_t mode, const std::string& bytes = old_text)
{
    write_file(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_EQ(chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// A folder "in" in dir, its owners and mode as given, holding the old file "in/<file>".
struct old_layout {
    uid_t folder_owner;
    gid_t folder_group;
    mode_t folder_mode;
    uid_t owner;  // of the file
    gid_t group;
    mode_t mode;
};

void lay_out_old_file(const scratch_dir& dir, const old_layout& l, const std::string& file,
                      const std::string& bytes = old_text)
{
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.file("in");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(put_old_file(folder + "/" + file, l.owner, l.group, l.mode, bytes));
    ASSERT_EQ(chown(folder.c_str(), l.folder_owner, l.folder_group), 0);
    ASSERT_EQ(chmod(folder.c_str(), l.folder_mode), 0);
}

// What a folder holds at every level, links not followed: by name from the folder, what each
// is, its permissions and owners, and its bytes (a link's text).
struct entry {
    char kind;  // 'd' a folder, 'f' a regular file, 'l' a link, '?' anything else
    mode_t mode;
    uid_t uid;
    gid_t gid;
    std::string bytes;
    bool operator==(const entry&) const = default;
};
using tree = std::map<std::string, entry>;

tree tree_of(const std::string& folder)
{
    tree t;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string path = e.path().string();
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        entry x{S_ISDIR(st.st_mode) ? 'd' : S_ISREG(st.st_mode) ? 'f' : S_ISLNK(st.st_mode) ? 'l' : '?',
                st.st_mode & 07777, st.st_uid, st.st_gid, {}};
        if (x.kind == 'f') x.bytes = text_of(path);
        if (x.kind == 'l') x.bytes = std::filesystem::read_symlink(e.path()).string();
        t[path.substr(folder.size() + 1)] = x;
    }
    return t;
}

// The names made, removed or changed from before to after, but the one written (empty: none).
std::set<std::string> changed(const tree& before, const tree& after, const std::string& written = "")
{
    std::set<std::string> names;
    for (const auto& [name, e] : before)
        if (name != written && (!after.count(name) || !(after.at(name) == e))) names.insert(name);
    for (const auto& [name, e] : after)
        if (name != written && !before.count(name)) names.insert(name);
    return names;
}

// The line of a refusal that names its rule.
std::string refusal(const writer_case& w, const std::string& reason, const std::string& path)
{
    return std::string("ERROR: ") + w.func + ": fopen: " + reason + ": " + path + "\n";
}

// The owners of the tests' links, files and folders, and the reasons of the refusals they meet.
constexpr uid_t root = 0, user = 65532, third = 65533, other = 65534;
// a group that the users are members of where a test says so
constexpr gid_t team = 65531;
const char* const other_link = "another user's link in a sticky folder";
const char* const other_file = "another user's file in a sticky folder";

// From here on, a call of umask ends the process (by SIGSYS); false where no seccomp filter can
// be set. The call's number alone: the tests run in the build's own system call convention.
bool forbid_umask()
{
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_umask, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// The stack of a caller's thread that the writers must do with.
constexpr size_t small_stack = size_t{64} << 10;

// The file systems a test's folders are laid out on: a local scratch folder's, which makes unnamed
// files, and a bindfs mount of one, which makes none: the writer's two forms of temporary.
enum class folder_kind { scratch, bindfs };

void PrintTo(folder_kind kind, std::ostream* os) { *os << (kind == folder_kind::scratch ? "scratch" : "bindfs"); }

std::string form_name(folder_kind kind) { return kind == folder_kind::scratch ? "a_scratch_folder" : "a_bindfs_mount"; }

// Every folder a test lays out for the writer, and every twin of one on which the kernel is asked,
// is made under base(), on the form's file system; others may reach it.
class laid_out_on {
protected:
    void lay_out_base(folder_kind kind)
    {
        if (kind == folder_kind::bindfs) {
            mount_ = std::make_unique<bindfs_mount>();
            if (!mount_->mounted()) GTEST_SKIP() << "no bindfs mount: " << mount_->why_not();
            ASSERT_EQ(unnamed_files_error(mount_->path()), EOPNOTSUPP) << "O_TMPFILE on the bindfs mount";
        } else {
            local_ = std::make_unique<scratch_dir>();
        }
        ASSERT_EQ(chmod(base().c_str(), 0755), 0);
    }
    const std::string& base() const { return mount_ ? mount_->path() : local_->path(); }
    bool on_bindfs() const { return mount_ != nullptr; }

private:
    std::unique_ptr<scratch_dir> local_;
    std::unique_ptr<bindfs_mount> mount_;
};

class output_files : public testing::TestWithParam<std::tuple<writer_case, folder_kind>>, protected laid_out_on {
protected:
    void SetUp() override { lay_out_base(std::get<1>(GetParam())); }
    const writer_case& writer() const { return std::get<0>(GetParam()); }
};

TEST_P(output_files, failed_write_leaves_no_file_and_an_old_one_untouched)
{
    const writer_case& w = writer();
    const size_t size = good_output(w).size();
    ASSERT_GT(size, 16384u);
    // the first block refused, and every block but the last byte's
    for (rlim_t limit : {rlim_t{4096}, static_cast<rlim_t>(size - 1)}) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(testing::Message() << "file size limit " << limit << (existing ? ", file existed" : ""));
            scratch_dir dir(base());
            const std::string path = prepare(dir, w, existing);
            EXPECT_EXIT(
                {
                    dup2(2, 1);
                    limit_file_size(limit);
                    w.write(path);
                },
                testing::ExitedWithCode(1),
                testing::Eq(std::string("ERROR: ") + w.func + ": fclose: write failed: " + path + "\n"));
            expect_untouched(dir, w, existing);
        }
    }
}

TEST_P(output_files, full_file_system_leaves_no_file_and_an_old_one_untouched)
{
    const writer_case& w = writer();
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "file existed" : "no file before");
        scratch_dir dir(base());
        const std::string small = dir.file("small");
        ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
        // The mount lives in a mount namespace of the child's own, and on the named form the writer
        // sees it through a bindfs mount made there; the child reports the folder written in, what
        // the writer printed and what the folder held after it.
        child_result outer = in_child([&] {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0)
                _exit(77);
            std::unique_ptr<bindfs_mount> through;
            if (on_bindfs()) {
                through = std::make_unique<bindfs_mount>(small);
                if (!through->mounted()) {
                    std::printf("no bindfs mount of the small file system: %s\n", through->why_not().c_str());
                    return;
                }
            }
            const std::string folder = through ? through->path() : small, path = folder + "/" + w.file;
            std::printf("%s\n", folder.c_str());
            if (through && unnamed_files_error(folder) != EOPNOTSUPP) std::printf("O_TMPFILE on the bindfs mount\n");
            if (existing) write_file(path, std::vector<uint8_t>(old_text.begin(), old_text.end()));
            child_result r = in_child([&] { w.write(path); });
            std::printf("status %i\n%s", r.status, r.out.c_str());
            for (const std::string& n : names_in(folder)) std::printf("file %s\n", n.c_str());
            if (existing) std::printf("content %s", text_of(path).c_str());
        });
        if (outer.status == 77) GTEST_SKIP() << "no tmpfs mount in a mount namespace of its own here";
        ASSERT_EQ(outer.status, 0);
        const size_t line = outer.out.find('\n');
        ASSERT_NE(line, std::string::npos);
        const std::string folder = outer.out.substr(0, line), path = folder + "/" + w.file;
        // the small file system, or on the named form a bindfs mount of it (else why there is none)
        if (on_bindfs())
            ASSERT_TRUE(folder != small && folder[0] == '/') << folder;
        else
            ASSERT_EQ(folder, small);
        std::string want = "status 1\nERROR: " + std::string(w.func) + ": fclose: write failed: " + path + "\n";
        if (existing) want += "file " + std::string(w.file) + "\ncontent " + old_text;
        EXPECT_EQ(outer.out.substr(line + 1), want);
    }
}

TEST_P(output_files, unwritable_folder_is_an_open_failure)
{
    const writer_case& w = writer();
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "file existed" : "no file before");
        scratch_dir dir(base());
        const std::string path = prepare(dir, w, existing);
        ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
        // root writes anywhere: the child gives up its rights first
        const bool root = geteuid() == 0;
        EXPECT_EXIT(
            {
                dup2(2, 1);
                if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
                w.write(path);
            },
            testing::ExitedWithCode(1), testing::Eq(std::string("ERROR: ") + w.func + ": fopen: " + path + "\n"));
        chmod(dir.path().c_str(), 0755);
        expect_untouched(dir, w, existing);
    }
}

TEST_P(output_files, success_gives_fopen_permissions_and_no_temporary)
{
    const writer_case& w = writer();
    const std::string want = good_output(w);
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        scratch_dir dir(base());
        const std::string path = dir.file(w.file);
        mode_t saved = umask(mask);
        child_result r = in_child([&] { w.write(path); });
        umask(saved);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{w.file});
        EXPECT_EQ(mode_of(path), 0666u & ~mask);
        EXPECT_TRUE(text_of(path) == want);
    }
    // An existing file keeps its permissions, as when fopen truncates it, but is replaced: a
    // failed write would have left it as it was.
    scratch_dir dir(base());
    const std::string path = prepare(dir, w, true);
    const ino_t old_inode = inode_of(path);
    EXPECT_EQ(in_child([&] { w.write(path); }).status, 0);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{w.file});
    EXPECT_EQ(mode_of(path), 0640u);
    EXPECT_TRUE(text_of(path) == want);
    EXPECT_NE(inode_of(path), old_inode) << "written in place";
}

// The mode a new file gets comes from the kernel as it makes the file: the umask is never changed,
// not even for the moment in which another thread's new file would get mode 0666. A child that
// the kernel ends at a call of umask writes all the same.
TEST_P(output_files, the_umask_is_never_changed)
{
    const writer_case& w = writer();
    const std::string want = good_output(w);
    if (in_child([] { _exit(forbid_umask() ? 0 : 77); }).status != 0) GTEST_SKIP() << "no seccomp filter here";
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "file existed" : "no file before");
        scratch_dir dir(base());
        const std::string path = prepare(dir, w, existing);
        child_result r = in_child([&] {
            umask(077);
            if (!forbid_umask()) _exit(2);
            w.write(path);
        });
        EXPECT_EQ(r.status, 0) << "ended at a call of umask, or " << r.out;
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{w.file});
        EXPECT_EQ(mode_of(path), existing ? 0640u : 0600u);
        EXPECT_TRUE(std::filesystem::exists(path) && text_of(path) == want);
    }
}

// What an existing file is left as: its mode, whatever the umask (077 here), and, as root, its
// owner and group. In a sticky world-writable folder only the caller's file, or for root the
// folder owner's, is replaced; another's is refused before anything is written, as the kernel's
// protected_regular rule refuses it even to root: a file another user planted in /tmp for a job
// of root's to write over stays as it was.
TEST_P(output_files, an_existing_file_keeps_its_mode_and_owners_and_a_planted_one_is_refused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the files and their folder other owners";
    const writer_case& w = writer();
    const std::string want = good_output(w);
    struct kept_case {
        const char* name;
        uid_t caller;
        mode_t folder_mode;
        uid_t folder_owner;
        uid_t owner;  // of the file
        gid_t group;
        mode_t mode;
        bool replaced;
    };
    const kept_case cases[] = {
        {"another_users_file_planted_in_roots_sticky_folder", root, 01777, root, other, other, 0666, false},
        {"roots_own_file_in_another_users_sticky_folder", root, 01777, other, root, other, 0666, true},
        {"the_folder_owners_file_for_root", root, 01777, other, other, other, 0666, true},
        {"a_users_file_in_that_users_folder_for_root", root, 0755, other, other, other, 0644, true},
        {"a_users_own_file_in_roots_sticky_folder", user, 01777, root, user, user, 0664, true},
        // which the kernel opens for the user, but the user may not rename a file over another's in
        // a sticky folder
        {"the_folder_owners_file_for_a_user", user, 01777, root, root, root, 0666, false},
    };
    for (const kept_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir(base());
        const std::string at = std::string("in/") + w.file, path = dir.file(at);
        ASSERT_NO_FATAL_FAILURE(
            lay_out_old_file(dir, {c.folder_owner, c.folder_owner, c.folder_mode, c.owner, c.group, c.mode}, w.file));
        const ino_t old_inode = inode_of(path);
        const tree before = tree_of(dir.path());
        child_result r = in_child([&] {
            umask(077);
            if (!become(c.caller)) _exit(2);
            w.write(path);
        });
        const tree after = tree_of(dir.path());
        if (c.replaced) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(changed(before, after, at), std::set<std::string>{});
            ASSERT_EQ(after.count(at), 1u);
            const entry& e = after.at(at);
            EXPECT_TRUE(e.kind == 'f' && e.bytes == want);
            EXPECT_EQ(e.mode, c.mode);
            EXPECT_EQ(e.uid, c.owner);
            EXPECT_EQ(e.gid, c.group);
            EXPECT_NE(inode_of(path), old_inode) << "written in place";
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, refusal(w, other_file, path));
            EXPECT_EQ(changed(before, after), std::set<std::string>{});
            EXPECT_EQ(inode_of(path), old_inode) << "replaced";
        }
    }
}

// Where the caller may write a file but not rename another over it, the file is written in place,
// as `>` writes it: another member's file in a sticky folder that is not world-writable (a group's
// project folder, whose sticky bit lets only a file's owner, the folder's owner or root rename over
// it), and a file in a folder the caller may not write. It keeps its inode, owners and mode, and
// holds the whole output, nothing of what it held before; nothing else appears. Where the caller
// may also rename over it the file is replaced; where it may not write it, fopen's refusal, the
// file untouched. The kernel's answer for the same user on a twin layout decides. A sticky
// world-writable folder has rules of its own, tested above.
enum class taken { refused, in_place, replaced };

struct shared_case {
    const char* name;
    uid_t caller;  // a member of the group team, unless root
    mode_t folder_mode;
    uid_t folder_owner;
    gid_t folder_group;
    uid_t owner;  // of the file
    gid_t group;
    mode_t mode;
    taken how;
};

const shared_case shared_cases[] = {
    {"another_members_file_in_roots_sticky_project_folder", third, 01770, root, team, user, team, 0660, taken::in_place},
    {"another_members_file_in_roots_sticky_setgid_project_folder", third, 03770, root, team, user, team, 0664,
     taken::in_place},
    {"another_members_file_in_a_users_sticky_project_folder", third, 01770, other, team, user, team, 0664,
     taken::in_place},
    {"another_members_file_in_a_users_sticky_setgid_project_folder", third, 03770, other, team, user, team, 0660,
     taken::in_place},
    {"own_file_in_a_sticky_project_folder", third, 01770, root, team, third, team, 0660, taken::replaced},
    {"a_members_file_in_a_sticky_project_folder_for_root", root, 01770, root, team, user, team, 0660,
     taken::replaced},
    {"another_members_file_the_group_may_only_read", third, 01770, root, team, user, team, 0640, taken::refused},
    {"own_file_in_roots_folder", third, 0755, root, root, third, third, 0644, taken::in_place},
    {"a_members_file_in_roots_folder", third, 0755, root, root, user, team, 0664, taken::in_place},
    {"another_users_file_in_roots_folder", third, 0755, root, root, user, user, 0644, taken::refused},
    {"another_users_file_in_a_folder_of_the_callers", third, 0755, third, third, user, user, 0644, taken::refused},
};

void PrintTo(taken t, std::ostream* os)
{
    *os << (t == taken::refused ? "refused" : t == taken::in_place ? "written in place" : "replaced");
}

std::vector<gid_t> groups_of(uid_t caller) { return caller == root ? std::vector<gid_t>{} : std::vector<gid_t>{team}; }

bool become_with_groups(uid_t caller)
{
    return caller == root ? become(root) : become(caller, caller, groups_of(caller));
}

void lay_out_shared(const scratch_dir& dir, const shared_case& c, const std::string& file, const std::string& bytes)
{
    lay_out_old_file(dir, {c.folder_owner, c.folder_group, c.folder_mode, c.owner, c.group, c.mode}, file, bytes);
}

TEST_P(output_files, a_file_the_caller_may_write_but_not_rename_over_is_written_in_place)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the files and their folders other owners and groups";
    const writer_case& w = writer();
    const std::string want = good_output(w);
    // longer than the output: a write in place that does not truncate leaves some of it
    const std::string filler(want.size() + 4096, 'x');
    const std::string at = std::string("in/") + w.file;
    for (const shared_case& c : shared_cases) {
        SCOPED_TRACE(c.name);
        kernel_answer k;
        {
            scratch_dir twin(base());
            ASSERT_NO_FATAL_FAILURE(lay_out_shared(twin, c, w.file, filler));
            k = kernel_lets(twin.file(at), c.caller, groups_of(c.caller));
        }
        const taken kernel = !k.writes ? taken::refused : k.renames_over ? taken::replaced : taken::in_place;
        EXPECT_EQ(kernel, c.how) << "the table's answer is not the kernel's";
        scratch_dir dir(base());
        ASSERT_NO_FATAL_FAILURE(lay_out_shared(dir, c, w.file, filler));
        const std::string path = dir.file(at);
        const ino_t old_inode = inode_of(path);
        const tree before = tree_of(dir.path());
        child_result r = in_child([&] {
            if (!become_with_groups(c.caller)) _exit(2);
            w.write(path);
        });
        const tree after = tree_of(dir.path());
        if (kernel == taken::refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, std::string("ERROR: ") + w.func + ": fopen: " + path + "\n");
            EXPECT_EQ(changed(before, after), std::set<std::string>{});
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(changed(before, after, at), std::set<std::string>{});
        ASSERT_EQ(after.count(at), 1u);
        const entry& e = after.at(at);
        EXPECT_TRUE(e.kind == 'f' && e.bytes == want) << "not the output: " << e.bytes.size() << " bytes";
        EXPECT_EQ(e.mode, c.mode);
        EXPECT_EQ(e.uid, c.owner);
        EXPECT_EQ(e.gid, c.group);
        // replaced, a failed write would have left the old file as it was
        if (kernel == taken::in_place)
            EXPECT_EQ(inode_of(path), old_inode) << "replaced";
        else
            EXPECT_NE(inode_of(path), old_inode) << "written in place";
    }
}

// A replaced file's permissions are what `>` by the same user leaves on a twin: its mode with the
// set-id bits that the kernel keeps on a write (all of them for root, which may keep them; the
// owner's write drops the set-uid bit, and the set-gid bit where the group may execute), and its
// access ACL: its own, copied, or none where it had none. Never the folder's default ACL, which
// would let the user named in it write a file that `>` leaves closed to that user.
struct permissions_case {
    const char* name;
    mode_t mode;
    bool folder_acl;  // the folder has a default ACL: third may read and write, mask rw-
    bool file_acl;    // the file has an ACL of its own: other may read it, mask rw-
};

const permissions_case permissions_cases[] = {
    {"no_acl", 0660, false, false},
    {"a_folder_with_a_default_acl", 0660, true, false},
    {"a_file_with_an_acl_of_its_own", 0660, false, true},
    {"a_file_with_an_acl_of_its_own_in_a_folder_with_a_default_acl", 0660, true, true},
    {"set_uid", 04755, false, false},
    {"set_gid", 02755, false, false},
    {"set_gid_without_group_execute", 02745, false, false},
};

// The ACLs' entries as the kernel keeps them in their extended attributes.
struct acl_entry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id = static_cast<uint32_t>(ACL_UNDEFINED_ID);
};

constexpr uint16_t rw = ACL_READ | ACL_WRITE;

std::string acl_bytes(const std::vector<acl_entry>& entries)
{
    std::string bytes;
    const posix_acl_xattr_header h{htole32(POSIX_ACL_XATTR_VERSION)};
    bytes.append(reinterpret_cast<const char*>(&h), sizeof h);
    for (const acl_entry& e : entries) {
        const posix_acl_xattr_entry x{htole16(e.tag), htole16(e.perm), htole32(e.id)};
        bytes.append(reinterpret_cast<const char*>(&x), sizeof x);
    }
    return bytes;
}

bool set_acl(const std::string& path, const char* which, const std::vector<acl_entry>& entries)
{
    const std::string bytes = acl_bytes(entries);
    return setxattr(path.c_str(), which, bytes.data(), bytes.size(), 0) == 0;
}

// A file's access ACL as getfacl writes it, the entries in the kernel's order: "none" when it
// has none.
std::string access_acl(const std::string& path)
{
    char bytes[1024];
    const ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", bytes, sizeof bytes);
    if (n < 0) return errno == ENODATA ? "none" : std::string("unreadable: ") + std::strerror(errno);
    posix_acl_xattr_header h;
    const size_t size = static_cast<size_t>(n);
    if (size < sizeof h || (size - sizeof h) % sizeof(posix_acl_xattr_entry) != 0) return "malformed";
    std::memcpy(&h, bytes, sizeof h);
    std::string text = le32toh(h.a_version) == POSIX_ACL_XATTR_VERSION ? "" : "another version:";
    for (size_t at = sizeof h; at < size; at += sizeof(posix_acl_xattr_entry)) {
        posix_acl_xattr_entry x;
        std::memcpy(&x, bytes + at, sizeof x);
        const uint16_t tag = le16toh(x.e_tag), perm = le16toh(x.e_perm);
        const std::string id = std::to_string(le32toh(x.e_id));
        text += tag == ACL_USER_OBJ ? "user::" : tag == ACL_USER ? "user:" + id + ":" : tag == ACL_GROUP_OBJ ? "group::"
              : tag == ACL_GROUP ? "group:" + id + ":" : tag == ACL_MASK ? "mask::" : tag == ACL_OTHER ? "other::" : "?:";
        text += perm & ACL_READ ? 'r' : '-';
        text += perm & ACL_WRITE ? 'w' : '-';
        text += perm & ACL_EXECUTE ? 'x' : '-';
        text += ' ';
    }
    return text;
}

// The case's folder "in" of user's, with user's file "in/<file>" of the case's mode and ACL.
void lay_out_permissions(const scratch_dir& dir, const permissions_case& c, const std::string& file)
{
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.file("in");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), user, user), 0);
    const std::string path = folder + "/" + file;
    ASSERT_NO_FATAL_FAILURE(put_old_file(path, user, user, c.mode));
    if (c.file_acl) {
        ASSERT_TRUE(set_acl(path, "system.posix_acl_access",
                            {{ACL_USER_OBJ, rw}, {ACL_USER, ACL_READ, other}, {ACL_GROUP_OBJ, rw}, {ACL_MASK, rw},
                             {ACL_OTHER, 0}}))
            << std::strerror(errno);
    }
    // set after the file was made, which thus has none of it
    if (c.folder_acl) {
        ASSERT_TRUE(set_acl(folder, "system.posix_acl_default",
                            {{ACL_USER_OBJ, rw}, {ACL_USER, rw, third}, {ACL_GROUP_OBJ, ACL_READ}, {ACL_MASK, rw},
                             {ACL_OTHER, 0}}))
            << std::strerror(errno);
    }
}

bool acls_here(const std::string& base)
{
    scratch_dir dir(base);
    const std::string probe = dir.file("probe");
    write_file(probe, {});
    return set_acl(probe, "system.posix_acl_access",
                   {{ACL_USER_OBJ, rw}, {ACL_USER, ACL_READ, other}, {ACL_GROUP_OBJ, 0}, {ACL_MASK, ACL_READ},
                    {ACL_OTHER, 0}});
}

TEST_P(output_files, a_replaced_files_mode_and_acl_are_what_a_write_by_the_same_user_leaves)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the files and their folder another owner";
    const writer_case& w = writer();
    const std::string want = good_output(w);
    const bool acls = acls_here(base());
    const std::string at = std::string("in/") + w.file;
    for (const permissions_case& c : permissions_cases) {
        if ((c.folder_acl || c.file_acl) && !acls) {
            left_out(std::string(c.name) + ": no ACLs on the file system of " + base());
            continue;
        }
        for (uid_t caller : {root, user}) {
            SCOPED_TRACE(testing::Message() << c.name << (caller == root ? ", written by root" : ", written by its owner"));
            // what `>` leaves: the file opened for writing, truncated, and written
            mode_t kernel_mode = 0;
            std::string kernel_acl;
            {
                scratch_dir twin(base());
                ASSERT_NO_FATAL_FAILURE(lay_out_permissions(twin, c, w.file));
                const std::string path = twin.file(at);
                child_result r = in_child([&] {
                    if (!become(caller)) _exit(2);
                    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                    if (fd < 0 || write(fd, want.data(), want.size()) != static_cast<ssize_t>(want.size()) ||
                        close(fd) != 0)
                        _exit(3);
                });
                ASSERT_EQ(r.status, 0) << "`>` failed";
                kernel_mode = mode_of(path);
                kernel_acl = access_acl(path);
            }
            scratch_dir dir(base());
            ASSERT_NO_FATAL_FAILURE(lay_out_permissions(dir, c, w.file));
            const std::string path = dir.file(at);
            const ino_t old_inode = inode_of(path);
            child_result r = in_child([&] {
                if (!become(caller)) _exit(2);
                w.write(path);
            });
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(names_in(dir.file("in")), std::set<std::string>{w.file});
            EXPECT_TRUE(text_of(path) == want);
            EXPECT_EQ(octal(mode_of(path)), octal(kernel_mode));
            EXPECT_EQ(access_acl(path), kernel_acl);
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, user);
            EXPECT_EQ(st.st_gid, static_cast<gid_t>(user));
            EXPECT_NE(st.st_ino, old_inode) << "written in place";
        }
    }
}

// Neither can be replaced: refused before anything is written, the file as it was.
TEST_P(output_files, an_append_only_or_immutable_file_is_refused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mark files append-only or immutable";
    {
        scratch_dir dir(base());
        const std::string probe = dir.file("probe");
        write_file(probe, {});
        file_flags_cleared cleared(probe);
        // FUSE passes no file flags (FS_IOC_GETFLAGS fails), and its statx shows none that the file
        // behind it has: the writer cannot see them there
        if (!set_file_flags(probe, FS_APPEND_FL))
            GTEST_SKIP() << (on_bindfs() ? "no append-only or immutable files through FUSE"
                                         : "files cannot be marked append-only here");
    }
    const writer_case& w = writer();
    for (int flag : {FS_APPEND_FL, FS_IMMUTABLE_FL}) {
        SCOPED_TRACE(flag == FS_APPEND_FL ? "append-only" : "immutable");
        scratch_dir dir(base());
        const std::string path = prepare(dir, w, true);
        child_result r;
        {
            file_flags_cleared cleared(path);
            ASSERT_TRUE(set_file_flags(path, flag));
            r = in_child([&] { w.write(path); });
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, refusal(w, "append-only or immutable", path));
        expect_untouched(dir, w, true);
    }
}

// A file mounted onto the name, as a container has its output file mounted, cannot be renamed
// over: it is written in place, opened and truncated as fopen does, and keeps its mode.
TEST_P(output_files, a_bind_mounted_file_is_written_in_place)
{
    const writer_case& w = writer();
    const std::string want = good_output(w);
    scratch_dir dir(base());
    ASSERT_EQ(mkdir(dir.file("in").c_str(), 0755), 0);
    const std::string path = dir.file(std::string("in/") + w.file), source = dir.file("source");
    // longer than the output: a write that does not truncate leaves some of it
    write_file(source, std::vector<uint8_t>(want.size() + 4096, 'x'));
    ASSERT_EQ(chmod(source.c_str(), 0640), 0);
    write_file(path, std::vector<uint8_t>(old_text.begin(), old_text.end()));
    // The mount lives in a mount namespace of the child's own; the child reports what the writer
    // printed and what the folder and the mounted file held after it.
    child_result outer = in_child([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        child_result r = in_child([&] { w.write(path); });
        // what a list's writer prints of its totals is left out
        std::printf("status %i\n%s", r.status, r.status == 0 ? "" : r.out.c_str());
        for (const std::string& n : names_in(dir.file("in"))) std::printf("file %s\n", n.c_str());
        const std::string bytes = text_of(source);
        if (bytes == want)
            std::printf("the mounted file holds the output\n");
        else
            std::printf("the mounted file holds %zu bytes\n", bytes.size());
        std::printf("mode %o\n", mode_of(source));
    });
    if (outer.status == 77) GTEST_SKIP() << "no bind mount in a mount namespace of its own here";
    ASSERT_EQ(outer.status, 0);
    EXPECT_EQ(outer.out, "status 0\nfile " + std::string(w.file) + "\nthe mounted file holds the output\nmode 640\n");
}

// Threads of a caller's may have small stacks. The writer follows a name's folder links through the
// kernel, so however deeply they nest they cost it no stack; with no link, the same thread shows
// that the writer itself fits.
TEST_P(output_files, a_thread_with_a_64_kib_stack_writes_through_40_nested_folder_links)
{
    const writer_case& w = writer();
    const std::string want = good_output(w);
    for (const char* folder : {"real", "f1"}) {
        SCOPED_TRACE(std::string("the file named in ") + folder);
        scratch_dir dir(base());
        ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
        // f1 -> f2 -> ... -> f40 -> real: the text of each is the next link
        for (int i = 1; i <= 40; i++) {
            const std::string next = i < 40 ? "f" + std::to_string(i + 1) : "real";
            ASSERT_EQ(symlink(next.c_str(), dir.file("f" + std::to_string(i)).c_str()), 0);
        }
        const std::string path = dir.file(std::string(folder) + "/" + w.file);
        struct job {
            const writer_case* w;
            const std::string* path;
        } j{&w, &path};
        // a stack overflow ends the child, by SIGSEGV or by the sanitizer's report
        child_result r = in_child([&] {
            pthread_attr_t attributes;
            pthread_t thread;
            if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, small_stack) != 0 ||
                pthread_create(
                    &thread, &attributes,
                    [](void* p) -> void* {
                        const job* j = static_cast<const job*>(p);
                        j->w->write(*j->path);
                        return nullptr;
                    },
                    &j) != 0)
                _exit(2);
            pthread_join(thread, nullptr);
        });
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(names_in(dir.file("real")), std::set<std::string>{w.file});
        EXPECT_TRUE(std::filesystem::exists(dir.file(std::string("real/") + w.file)) &&
                    text_of(dir.file(std::string("real/") + w.file)) == want);
    }
}

class named_output_files : public output_files {};

TEST_P(named_output_files, links_are_followed_to_a_file_or_to_nowhere)
{
    const writer_case& w = writer();
    const std::string want = good_output(w);
    struct link_case {
        const char* name;
        bool target_exists;
        bool absolute;        // the link names its target from the root
        const char* chained;  // the folder of a second link between them, or null
    };
    const link_case cases[] = {
        {"to_a_file", true, false, nullptr},
        {"to_nowhere", false, false, nullptr},
        {"absolute_to_nowhere", false, true, nullptr},
        {"chained_to_nowhere", false, false, "links"},
        {"chained_to_a_file", true, true, "links"},
        // the second hop's relative target is taken from its own folder, a level deeper than
        // the first link's: taken from the first link's folder it would lead out of the scratch
        // folder
        {"chained_through_another_folder_to_nowhere", false, false, "hop/in"},
        {"chained_through_another_folder_to_a_file", true, false, "hop/in"},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir(base());
        for (const char* folder : {"real", "links", "hop", "hop/in"})
            ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
        const std::string target = dir.file("real/target");
        const std::string link = dir.file("links/link");
        if (c.target_exists) write_file(target, std::vector<uint8_t>(old_text.begin(), old_text.end()));
        const bool deeper = c.chained && std::string(c.chained) == "hop/in";
        const std::string to_target = c.absolute ? target : deeper ? "../../real/target" : "../real/target";
        std::set<std::string> links{"link"}, hops;
        if (c.chained) {
            ASSERT_EQ(symlink(to_target.c_str(), dir.file(std::string(c.chained) + "/second").c_str()), 0);
            ASSERT_EQ(symlink(deeper ? "../hop/in/second" : "second", link.c_str()), 0);
            (deeper ? hops : links).insert("second");
        } else {
            ASSERT_EQ(symlink(to_target.c_str(), link.c_str()), 0);
        }
        EXPECT_EQ(in_child([&] { w.write(link); }).status, 0);
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_TRUE(text_of(target) == want);
        EXPECT_EQ(names_in(dir.file("real")), std::set<std::string>{"target"});
        EXPECT_EQ(names_in(dir.file("links")), links);
        EXPECT_EQ(names_in(dir.file("hop/in")), hops);
        if (!hops.empty()) {
            EXPECT_TRUE(std::filesystem::is_symlink(dir.file("hop/in/second")));
        }
    }
}

// Links among the folders of a name are followed from where they lead, as the kernel follows
// them: ".." after a link is the parent of where it led, and a link's text may itself pass
// through links.
TEST_P(named_output_files, links_among_the_folders_are_followed_from_where_they_lead)
{
    const writer_case& w = writer();
    const std::string want = good_output(w);
    struct folder_case {
        const char* name;
        const char* path;  // written, from the scratch folder; all lead to real/target
    };
    const folder_case cases[] = {
        {"a_link_to_the_folder", "links/to_real/target"},
        {"an_absolute_link_to_the_folder", "links/absolute/target"},
        // taken as text, "links/into_hop/../.." would be the scratch folder's parent
        {"up_from_where_a_link_led", "links/into_hop/../../real/target"},
        // nested: "links/nested" -> "into_hop/up_two" -> hop/in, then up_two -> "../../real"
        {"a_link_whose_text_passes_through_links", "links/nested/target"},
    };
    for (const folder_case& c : cases)
        for (bool existing : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (existing ? ", target existed" : ", no target"));
            scratch_dir dir(base());
            for (const char* folder : {"real", "links", "hop", "hop/in"})
                ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
            const std::string target = dir.file("real/target");
            if (existing) write_file(target, std::vector<uint8_t>(old_text.begin(), old_text.end()));
            ASSERT_EQ(symlink("../real", dir.file("links/to_real").c_str()), 0);
            ASSERT_EQ(symlink(dir.file("real").c_str(), dir.file("links/absolute").c_str()), 0);
            ASSERT_EQ(symlink("../hop/in", dir.file("links/into_hop").c_str()), 0);
            ASSERT_EQ(symlink("into_hop/up_two", dir.file("links/nested").c_str()), 0);
            ASSERT_EQ(symlink("../../real", dir.file("hop/in/up_two").c_str()), 0);
            child_result r = in_child([&] { w.write(dir.file(c.path)); });
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(std::filesystem::is_regular_file(target) && text_of(target) == want);
            EXPECT_EQ(names_in(dir.file("real")), std::set<std::string>{"target"});
            EXPECT_EQ(names_in(dir.file("links")), (std::set<std::string>{"absolute", "into_hop", "nested", "to_real"}));
            EXPECT_EQ(names_in(dir.file("hop/in")), std::set<std::string>{"up_two"});
            EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"hop", "links", "real"}));
        }
}

// The kernel's rules for a sticky world-writable folder such as /tmp, held by the writers whatever
// fs.protected_symlinks and fs.protected_regular say: a name's trailing link there (or a trailing
// hop of its chain) is followed only when it is the caller's or the folder owner's, and a file
// there is replaced only when it is the caller's or the folder owner's; otherwise the writer
// refuses, and nothing is written anywhere. Another user would choose where the caller writes, or
// have it write over a file planted for it. Links among a name's folders are followed as the
// kernel follows them: its rule is for trailing links alone. Where the settings are on, the
// reference is the kernel's own open(name, O_WRONLY | O_CREAT, 0666) by the same user; where they
// are off, the table's answers stand in for it.
enum class reach { last, folder, hop, folder_in_hop, file, file_through_link };

bool reaches_a_file(reach how) { return how == reach::file || how == reach::file_through_link; }

struct sticky_case {
    const char* name;
    uid_t caller;  // who writes
    mode_t mode;   // of the folder "sticky"
    uid_t folder_owner;
    uid_t owner;  // of the link or the file there
    // How the name reaches it, for the writer's file F: the link as the name's last component
    // ("sticky/F" -> "../real/F"), as a folder of it ("sticky/link/F", the link -> "../real"),
    // the same as the text of a link of the caller's in a folder of its own ("own/F" ->
    // "../sticky/F"...), or the file "sticky/F", named or through such a link.
    reach how;
    const char* written_in;  // the folder the file goes into; null: refused
    const char* reason;      // of the refusal
};

const sticky_case sticky_cases[] = {
    {"another_users_link", root, 01777, root, other, reach::last, nullptr, other_link},
    {"another_users_link_in_a_third_users_folder", root, 01777, third, other, reach::last, nullptr, other_link},
    {"another_users_link_as_the_second_hop", root, 01777, root, other, reach::hop, nullptr, other_link},
    {"another_users_link_as_a_folder_of_the_name", root, 01777, root, other, reach::folder, "real", nullptr},
    {"another_users_link_as_a_folder_of_the_second_hop", root, 01777, root, other, reach::folder_in_hop, "real",
     nullptr},
    {"own_link", root, 01777, root, root, reach::last, "real", nullptr},
    {"own_link_in_another_users_folder", root, 01777, other, root, reach::last, "real", nullptr},
    {"the_folder_owners_link", root, 01777, other, other, reach::last, "real", nullptr},
    {"the_folder_owners_link_as_the_second_hop", root, 01777, other, other, reach::hop, "real", nullptr},
    {"another_users_link_in_a_world_writable_folder_not_sticky", root, 0777, root, other, reach::last, "real",
     nullptr},
    {"another_users_link_in_a_sticky_folder_not_world_writable", root, 01755, root, other, reach::last, "real",
     nullptr},
    {"a_users_own_link", user, 01777, root, user, reach::last, "real", nullptr},
    {"another_users_link_for_a_user", user, 01777, root, other, reach::last, nullptr, other_link},
    {"the_folder_owners_link_for_a_user", user, 01777, root, root, reach::last, "real", nullptr},
    // root's link is not the user's, nor the folder owner's
    {"roots_link_in_another_users_folder_for_a_user", user, 01777, other, root, reach::last, nullptr, other_link},
    {"another_users_file", root, 01777, root, other, reach::file, nullptr, other_file},
    {"another_users_file_through_a_link", root, 01777, root, other, reach::file_through_link, nullptr, other_file},
    {"another_users_file_in_a_third_users_folder", root, 01777, third, other, reach::file, nullptr, other_file},
    {"own_file_in_another_users_folder", root, 01777, other, root, reach::file, "sticky", nullptr},
    {"the_folder_owners_file", root, 01777, other, other, reach::file, "sticky", nullptr},
    {"another_users_file_in_a_world_writable_folder_not_sticky", root, 0777, root, other, reach::file, "sticky",
     nullptr},
    {"another_users_file_in_a_sticky_folder_not_world_writable", root, 01755, root, other, reach::file,
     "sticky", nullptr},
    {"a_users_own_file_through_its_own_link", user, 01777, root, user, reach::file_through_link, "sticky",
     nullptr},
    {"another_users_file_for_a_user", user, 01777, root, other, reach::file, nullptr, other_file},
};

// The case's folders in dir for the writer's file: "real" and "own" the caller's, "sticky" as the
// case has it, with its link or file. *name: the name to write, from dir.
void lay_out(const scratch_dir& dir, const sticky_case& c, const std::string& file, bool existing, std::string* name)
{
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    for (const char* folder : {"real", "own", "sticky"}) {
        ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
        ASSERT_EQ(chown(dir.file(folder).c_str(), c.caller, c.caller), 0);
    }
    const bool as_folder = c.how == reach::folder || c.how == reach::folder_in_hop;
    std::string through = "sticky/" + file;
    if (reaches_a_file(c.how)) {
        ASSERT_NO_FATAL_FAILURE(put_old_file(dir.file(through), c.owner, c.owner, 0666));
    } else {
        const std::string link = as_folder ? "sticky/link" : through;
        if (as_folder) through = link + "/" + file;
        ASSERT_EQ(symlink(as_folder ? "../real" : ("../real/" + file).c_str(), dir.file(link).c_str()), 0);
        ASSERT_EQ(lchown(dir.file(link).c_str(), c.owner, c.owner), 0);
        if (existing) {
            ASSERT_NO_FATAL_FAILURE(put_old_file(dir.file("real/" + file), c.caller, c.caller, 0644));
        }
    }
    ASSERT_EQ(chown(dir.file("sticky").c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(chmod(dir.file("sticky").c_str(), c.mode), 0);
    *name = through;
    if (c.how == reach::hop || c.how == reach::folder_in_hop || c.how == reach::file_through_link) {
        *name = "own/" + file;
        ASSERT_EQ(symlink(("../" + through).c_str(), dir.file(*name).c_str()), 0);
        ASSERT_EQ(lchown(dir.file(*name).c_str(), c.caller, c.caller), 0);
    }
}

// Where the kernel's open(name, O_WRONLY | O_CREAT, 0666) by the case's caller opens or makes a
// file, from the scratch folder; empty when it refuses. In a layout of its own under base: the open
// makes the file it would write.
void kernel_opens(const std::string& base, const sticky_case& c, const std::string& file, bool existing,
                  std::string* where)
{
    scratch_dir dir(base);
    std::string name;
    ASSERT_NO_FATAL_FAILURE(lay_out(dir, c, file, existing, &name));
    const std::string folder = std::filesystem::canonical(dir.path()).string() + "/";
    child_result r = in_child([&] {
        if (!become(c.caller)) _exit(2);
        int fd = open(dir.file(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return;
        char at[PATH_MAX];
        ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), at, sizeof at);
        if (n > 0) std::fwrite(at, 1, static_cast<size_t>(n), stdout);
    });
    ASSERT_EQ(r.status, 0);
    *where = r.out.rfind(folder, 0) == 0 ? r.out.substr(folder.size()) : r.out;
}

int fs_setting(const char* name)
{
    std::ifstream in(std::string("/proc/sys/fs/") + name);
    int value = 0;
    in >> value;
    return value;
}

TEST_P(output_files, links_and_files_in_sticky_world_writable_folders_are_taken_as_the_kernel_takes_them)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the links, the files and their folders other owners";
    const writer_case& w = writer();
    const std::string want = good_output(w);
    const bool kernel_links = fs_setting("protected_symlinks") >= 1;
    const bool kernel_files = fs_setting("protected_regular") >= 1;
    static bool told = false;
    if (!(kernel_links && kernel_files) && !told) {
        std::printf("fs.protected_symlinks %s, fs.protected_regular %s: the table's answers stand in for the kernel's "
                    "where its rule is off\n",
                    kernel_links ? "on" : "off", kernel_files ? "on" : "off");
        told = true;
    }
    for (const sticky_case& c : sticky_cases)
        for (bool existing : {false, true}) {
            if (reaches_a_file(c.how) && !existing) continue;
            SCOPED_TRACE(testing::Message() << c.name << (existing ? ", target existed" : ", no target"));
            std::string where = c.written_in ? c.written_in + std::string("/") + w.file : "";
            if (reaches_a_file(c.how) ? kernel_files : kernel_links) {
                std::string kernel;
                ASSERT_NO_FATAL_FAILURE(kernel_opens(base(), c, w.file, existing, &kernel));
                EXPECT_EQ(kernel, where) << "the table's answer is not the kernel's";
                where = kernel;
            }
            scratch_dir dir(base());
            std::string name;
            ASSERT_NO_FATAL_FAILURE(lay_out(dir, c, w.file, existing, &name));
            const std::string named = dir.file(name);
            const tree before = tree_of(dir.path());
            child_result r = in_child([&] {
                if (!become(c.caller)) _exit(2);
                w.write(named);
            });
            const tree after = tree_of(dir.path());
            EXPECT_EQ(changed(before, after, where), std::set<std::string>{});
            if (!where.empty()) {
                EXPECT_EQ(r.status, 0) << r.out;
                EXPECT_TRUE(after.count(where) && after.at(where).kind == 'f' && after.at(where).bytes == want)
                    << "not written at " << where;
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, refusal(w, c.reason ? c.reason : "(a reason)", named));
            }
        }
}

// As the kernel counts them: a name may pass through 40 links, and no more. The writer's name is
// the first, "l2", "l3"... the others, the last leading to "target".
TEST_P(output_files, a_chain_of_40_trailing_links_is_followed_and_one_of_41_refused)
{
    const writer_case& w = writer();
    const std::string want = good_output(w);
    for (int links : {40, 41})
        for (bool existing : {false, true}) {
            SCOPED_TRACE(testing::Message() << links << " links" << (existing ? ", target existed" : ", no target"));
            scratch_dir dir(base());
            const std::string named = dir.file(w.file);
            for (int i = 1; i <= links; i++) {
                const std::string next = i < links ? "l" + std::to_string(i + 1) : "target";
                ASSERT_EQ(symlink(next.c_str(), i == 1 ? named.c_str() : dir.file("l" + std::to_string(i)).c_str()), 0);
            }
            if (existing) write_file(dir.file("target"), std::vector<uint8_t>(old_text.begin(), old_text.end()));
            const tree before = tree_of(dir.path());
            child_result r = in_child([&] { w.write(named); });
            const tree after = tree_of(dir.path());
            if (links == 40) {
                EXPECT_EQ(r.status, 0) << r.out;
                EXPECT_EQ(changed(before, after, "target"), std::set<std::string>{});
                EXPECT_TRUE(after.count("target") && after.at("target").bytes == want);
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, refusal(w, "too many links", named));
                EXPECT_EQ(changed(before, after), std::set<std::string>{});
            }
        }
}

// A name that procfs gives an open descriptor (/proc/self/fd/N, and /dev/fd/N through it) stands
// for what is open there, not for its link's text: the kernel opens it. A regular file is written
// in place, truncated as fopen truncates it, so a host that unlinked the file it holds open writes
// into that file, and its folder gets no file "<name> (deleted)". Anything else open there is
// refused, as anywhere.
TEST_P(named_output_files, a_descriptors_name_in_proc_stands_for_what_is_open_there)
{
    const writer_case& w = writer();
    const std::string want = good_output(w);
    enum class open_as { deleted_file, file, pipe, folder };
    struct proc_case {
        const char* name;
        open_as what;
        const char* named;  // the name's text before the descriptor's number; null: a link to /proc/self/fd/N
    };
    const proc_case cases[] = {
        {"a_deleted_file", open_as::deleted_file, "/proc/self/fd/"},
        {"a_deleted_file_as_dev_fd", open_as::deleted_file, "/dev/fd/"},
        {"a_deleted_file_through_a_link", open_as::deleted_file, nullptr},
        {"a_file_still_in_its_folder", open_as::file, "/proc/self/fd/"},
        {"a_pipe", open_as::pipe, "/proc/self/fd/"},
        {"a_folder", open_as::folder, "/proc/self/fd/"},
    };
    for (const proc_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir(base());
        ASSERT_EQ(mkdir(dir.file("held").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.file("links").c_str(), 0755), 0);
        const std::string file = dir.file("held/victim.png");
        // longer than the output: a write that does not truncate leaves some of it
        const std::string filler(want.size() + 4096, 'x');
        // prints the name it writes on a line, then what the writer prints (a list's totals, or its
        // error line), then what the open file holds
        child_result r = in_child([&] {
            alarm(20);  // a write into the pipe would block
            int fd = -1, pipe_ends[2];
            if (c.what == open_as::pipe) {
                if (pipe(pipe_ends) != 0) _exit(2);
                fd = pipe_ends[1];
            } else if (c.what == open_as::folder) {
                fd = open(dir.file("held").c_str(), O_RDONLY | O_DIRECTORY);
            } else {
                fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
                if (fd < 0 || write(fd, filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) _exit(2);
                if (c.what == open_as::deleted_file && unlink(file.c_str()) != 0) _exit(2);
            }
            if (fd < 0) _exit(2);
            std::string named = std::string(c.named ? c.named : "/proc/self/fd/") + std::to_string(fd);
            if (!c.named) {
                if (symlink(named.c_str(), dir.file("links/out").c_str()) != 0) _exit(2);
                named = dir.file("links/out");
            }
            std::printf("%s\n", named.c_str());
            std::fflush(stdout);
            w.write(named);
            std::string bytes(filler.size() + 1, '\0');
            ssize_t n = pread(fd, bytes.data(), bytes.size(), 0);
            bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
            if (bytes == want)
                std::printf("the open file holds the output\n");
            else
                std::printf("the open file holds %zu bytes\n", bytes.size());
            struct stat held, in_folder;
            if (c.what == open_as::file)
                std::printf("%s\n", fstat(fd, &held) == 0 && stat(file.c_str(), &in_folder) == 0 &&
                                            held.st_ino == in_folder.st_ino
                                        ? "it is the file in its folder"
                                        : "another file is in its folder");
        });
        const size_t line = r.out.find('\n');
        ASSERT_NE(line, std::string::npos) << "status " << r.status;
        const std::string named = r.out.substr(0, line), rest = r.out.substr(line + 1);
        const std::set<std::string> links = c.named ? std::set<std::string>{} : std::set<std::string>{"out"};
        EXPECT_EQ(names_in(dir.file("links")), links);
        switch (c.what) {
        case open_as::deleted_file:
            EXPECT_EQ(r.status, 0) << rest;
            EXPECT_THAT(rest, testing::EndsWith("the open file holds the output\n"));
            EXPECT_EQ(names_in(dir.file("held")), std::set<std::string>{});
            break;
        case open_as::file:
            EXPECT_EQ(r.status, 0) << rest;
            EXPECT_THAT(rest, testing::EndsWith("the open file holds the output\nit is the file in its folder\n"));
            EXPECT_EQ(names_in(dir.file("held")), std::set<std::string>{"victim.png"});
            break;
        case open_as::pipe:
        case open_as::folder:
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(rest, refusal(w, "not a regular file", named));
            EXPECT_EQ(names_in(dir.file("held")), std::set<std::string>{});
            break;
        }
    }
}

// Any name the kernel resolves can be written: a chain of 30 links "l<i> -> ../<D>/l<i+1>" in a
// folder D of a 200-byte name resolves hop by hop, though the text of its hops joined passes
// PATH_MAX.
TEST_P(named_output_files, a_chain_whose_hops_joined_pass_path_max_is_followed)
{
    const writer_case& w = writer();
    const std::string want = good_output(w);
    const std::string folder(200, 'd');
    const int links = 30;
    ASSERT_GT(links * (folder.size() + 6), size_t{PATH_MAX});
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "target existed" : "no target");
        scratch_dir dir(base());
        ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
        std::set<std::string> names{"target"};
        for (int i = 1; i <= links; i++) {
            const std::string next = i < links ? "l" + std::to_string(i + 1) : "target";
            const std::string name = "l" + std::to_string(i);
            ASSERT_EQ(symlink(("../" + folder + "/" + next).c_str(), dir.file(folder + "/" + name).c_str()), 0);
            names.insert(name);
        }
        const std::string target = dir.file(folder + "/target");
        if (existing) write_file(target, std::vector<uint8_t>(old_text.begin(), old_text.end()));
        child_result r = in_child([&] { w.write(dir.file(folder + "/l1")); });
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(std::filesystem::is_regular_file(target) && text_of(target) == want);
        EXPECT_EQ(names_in(dir.file(folder)), names);
        for (int i = 1; i <= links; i++) EXPECT_TRUE(std::filesystem::is_symlink(dir.file(folder + "/l" + std::to_string(i)))) << i;
    }
}

// A name of nearly PATH_MAX bytes, in folders made one by one, can be written, though
// "<folder>/.<name>.XXXXXX" beside it would be a few bytes longer than PATH_MAX.
TEST_P(named_output_files, a_name_of_nearly_path_max_bytes_is_written)
{
    const writer_case& w = writer();
    const std::string want = good_output(w);
    const size_t length = PATH_MAX - 6;
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "file existed" : "no file before");
        scratch_dir dir(base());
        std::string folder = dir.path();
        const size_t file = 1 + std::strlen(w.file);
        while (folder.size() + file < length) {
            // each step adds "/" and 1 to 200 bytes; never leaves a single byte to add
            const size_t missing = length - file - folder.size();
            const size_t part = missing <= 201 ? missing - 1 : missing - 201 == 1 ? 100 : 200;
            folder += "/" + std::string(part, 'n');
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        }
        const std::string path = folder + "/" + w.file;
        ASSERT_EQ(path.size(), length);
        if (existing) write_file(path, std::vector<uint8_t>(old_text.begin(), old_text.end()));
        child_result r = in_child([&] { w.write(path); });
        EXPECT_EQ(r.status, 0) << r.out.substr(0, r.out.find(": /"));  // the line without the long name
        EXPECT_EQ(names_in(folder), std::set<std::string>{w.file});
        EXPECT_TRUE(std::filesystem::exists(path) && text_of(path) == want);
        // a name of PATH_MAX bytes there is longer than the kernel takes in one call: refused as
        // fopen refuses it, though its folders exist
        const std::string too_long = folder + "/" + std::string(PATH_MAX - 1 - folder.size(), 'f');
        r = in_child([&] { w.write(too_long); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string("ERROR: ") + w.func + ": fopen: " + too_long + "\n");
        EXPECT_EQ(names_in(folder), std::set<std::string>{w.file});
    }
}

// Only a regular file can take the temporary's place; opening anything else could block (a pipe
// with no reader) or reach a device.
TEST_P(named_output_files, anything_but_a_regular_file_is_refused_without_blocking)
{
    const writer_case& w = writer();
    scratch_dir dir(base());
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("fifo", dir.file("to_fifo").c_str()), 0);
    ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
    const std::set<std::string> before = names_in(dir.path());
    struct refusal {
        std::string path;
        const char* reason;
    };
    const refusal cases[] = {
        {"/dev/null", "not a regular file: "},
        {dir.file("fifo"), "not a regular file: "},
        {dir.file("folder"), "not a regular file: "},
        {dir.file("to_fifo"), "not a regular file: "},
        {dir.file("loop"), "too many links: "},
        // the same as a folder of the name, which the kernel refuses
        {dir.file("loop") + "/file", ""},
    };
    struct stat null_before;
    ASSERT_EQ(stat("/dev/null", &null_before), 0);
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EXIT(
            {
                dup2(2, 1);
                alarm(20);  // a write that blocks ends by the alarm, not with status 1
                w.write(c.path);
            },
            testing::ExitedWithCode(1), testing::Eq(std::string("ERROR: ") + w.func + ": fopen: " + c.reason + c.path + "\n"));
    }
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("fifo")));
    struct stat null_after;
    ASSERT_EQ(stat("/dev/null", &null_after), 0);
    EXPECT_TRUE(S_ISCHR(null_after.st_mode));
    EXPECT_EQ(null_after.st_rdev, null_before.st_rdev);
}

// A signal while a file is written leaves no temporary, then ends the process as the signal
// would have. The child writes the file again and again, so that the signal finds a write
// under way whenever it comes; SIGXFSZ comes from the kernel at the file size limit.
TEST_P(output_files, a_signal_during_a_write_leaves_no_temporary)
{
    const writer_case& w = writer();
    const std::string want = good_output(w);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGXFSZ}) {
        SCOPED_TRACE(strsignal(sig));
        scratch_dir dir(base());
        const std::string path = dir.file(w.file);
        std::fflush(stdout);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            alarm(60);
            if (sig == SIGXFSZ) {
                w.write(path);  // once in full, then past the limit
                rlimit r{4096, 4096};
                setrlimit(RLIMIT_FSIZE, &r);
            }
            for (;;) w.write(path);
        }
        if (sig != SIGXFSZ) {
            // once a write is done (the handlers are in place), the next is under way: signal
            bool seen = false;
            for (int i = 0; i < 20000 && !seen; i++) {
                for (const std::string& n : names_in(dir.path())) seen = seen || n[0] != '.';
                if (!seen) usleep(500);
            }
            EXPECT_TRUE(seen) << "no write was done";
            kill(pid, sig);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        for (const std::string& n : names_in(dir.path())) {
            EXPECT_NE(n[0], '.') << "a temporary is left: " << n;
            // what has the destination's name is complete
            if (n == w.file) {
                EXPECT_TRUE(text_of(path) == want);
            }
        }
    }
}

const auto both_forms = testing::Values(folder_kind::scratch, folder_kind::bindfs);

std::string case_name(const testing::TestParamInfo<std::tuple<writer_case, folder_kind>>& i)
{
    return std::get<0>(i.param).name + ("_" + form_name(std::get<1>(i.param)));
}

INSTANTIATE_TEST_SUITE_P(writers, output_files, testing::Combine(testing::ValuesIn(writer_cases), both_forms),
                         case_name);
INSTANTIATE_TEST_SUITE_P(writers, named_output_files,
                         testing::Combine(testing::ValuesIn(std::begin(writer_cases), named_writers_end), both_forms),
                         case_name);

// Tests of one writer, on both forms.
class output_files_in : public testing::TestWithParam<folder_kind>, protected laid_out_on {
protected:
    void SetUp() override { lay_out_base(GetParam()); }
};
class output_files_names : public output_files_in {};
class output_files_png : public output_files_in {};

// A name without a file part: refused as fopen refuses it, with nothing written anywhere.
TEST_P(output_files_names, a_path_without_a_file_name_is_an_open_failure)
{
    scratch_dir dir(base());
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    for (const std::string& path : {std::string(), std::string("folder/"), std::string("missing/")}) {
        SCOPED_TRACE(path);
        EXPECT_EXIT(
            {
                dup2(2, 1);
                if (chdir(dir.path().c_str()) != 0) _exit(2);
                linesegmentation3dstatbig_2_xml(&volume(), path.c_str());
            },
            testing::ExitedWithCode(1), testing::Eq("ERROR: linesegmentation3dstatbig_2_xml: fopen: " + path + "\n"));
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"folder"});
        EXPECT_EQ(names_in(dir.file("folder")), std::set<std::string>{});
    }
}

// A libpng error after the file was opened (a size libpng refuses) removes it.
TEST_P(output_files_png, libpng_error_removes_the_file)
{
    scratch_dir dir(base());
    const std::string path = dir.file("zero.png");
    const unsigned char byte = 0;
    EXPECT_EXIT(
        {
            dup2(2, 1);
            bytematrix_2_greyscale_png(&byte, 0, 1, path.c_str());
        },
        testing::ExitedWithCode(1), testing::HasSubstr("ERROR: bytematrix_2_greyscale_png: png_set_IHDR: "));
    EXPECT_EXIT(
        {
            dup2(2, 1);
            random_2_binary_png(1, 0, 0.5, path.c_str());
        },
        testing::ExitedWithCode(1), testing::HasSubstr("ERROR: random_2_binary_png: png_set_IHDR: "));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{});
}

std::string form_case_name(const testing::TestParamInfo<folder_kind>& i) { return form_name(i.param); }

INSTANTIATE_TEST_SUITE_P(forms, output_files_names, both_forms, form_case_name);
INSTANTIATE_TEST_SUITE_P(forms, output_files_png, both_forms, form_case_name);

}  // namespace
