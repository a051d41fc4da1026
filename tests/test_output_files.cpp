// What the writers leave on disk: after a failed write or a signal neither the file nor a
// temporary exists, and a file that was there is untouched; after a successful one the file has
// the permissions that fopen(path, "wb") gives, and nothing else is left in the folder; links
// lead to where the file is made, as the kernel follows them (its rule for links in sticky
// world-writable folders included, and names as long as it resolves), and what is not a regular
// file is refused. Every XML and PNG writer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "ls2d/ls2d.h"
#include "ls3d/ls3d.h"
#include "ls3d/masks.h"
#include "pngio/pngio.h"
#include "tests/support/files.h"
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

class output_files : public testing::TestWithParam<writer_case> {};

TEST_P(output_files, failed_write_leaves_no_file_and_an_old_one_untouched)
{
    const writer_case& w = GetParam();
    const size_t size = good_output(w).size();
    ASSERT_GT(size, 16384u);
    // the first block refused, and every block but the last byte's
    for (rlim_t limit : {rlim_t{4096}, static_cast<rlim_t>(size - 1)}) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(testing::Message() << "file size limit " << limit << (existing ? ", file existed" : ""));
            scratch_dir dir;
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
    const writer_case& w = GetParam();
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "file existed" : "no file before");
        scratch_dir dir;
        const std::string small = dir.file("small");
        ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
        const std::string path = small + "/" + w.file;
        // The mount lives in a mount namespace of the child's own; the child reports what the
        // writer printed and what the folder held after it.
        child_result outer = in_child([&] {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0)
                _exit(77);
            if (existing) write_file(path, std::vector<uint8_t>(old_text.begin(), old_text.end()));
            child_result r = in_child([&] { w.write(path); });
            std::printf("status %i\n%s", r.status, r.out.c_str());
            for (const std::string& n : names_in(small)) std::printf("file %s\n", n.c_str());
            if (existing) std::printf("content %s", text_of(path).c_str());
        });
        if (outer.status == 77) GTEST_SKIP() << "no tmpfs mount in a mount namespace of its own here";
        ASSERT_EQ(outer.status, 0);
        std::string want = "status 1\nERROR: " + std::string(w.func) + ": fclose: write failed: " + path + "\n";
        if (existing) want += "file " + std::string(w.file) + "\ncontent " + old_text;
        EXPECT_EQ(outer.out, want);
    }
}

TEST_P(output_files, unwritable_folder_is_an_open_failure)
{
    const writer_case& w = GetParam();
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "file existed" : "no file before");
        scratch_dir dir;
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
    const writer_case& w = GetParam();
    const std::string want = good_output(w);
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        scratch_dir dir;
        const std::string path = dir.file(w.file);
        mode_t saved = umask(mask);
        child_result r = in_child([&] { w.write(path); });
        umask(saved);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{w.file});
        EXPECT_EQ(mode_of(path), 0666u & ~mask);
        EXPECT_TRUE(text_of(path) == want);
    }
    // An existing file keeps its permissions, as when fopen truncates it.
    scratch_dir dir;
    const std::string path = prepare(dir, w, true);
    EXPECT_EQ(in_child([&] { w.write(path); }).status, 0);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{w.file});
    EXPECT_EQ(mode_of(path), 0640u);
    EXPECT_TRUE(text_of(path) == want);
}

class named_output_files : public output_files {};

TEST_P(named_output_files, links_are_followed_to_a_file_or_to_nowhere)
{
    const writer_case& w = GetParam();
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
        scratch_dir dir;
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
    const writer_case& w = GetParam();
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
            scratch_dir dir;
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

// The kernel's rule for links in a sticky world-writable folder such as /tmp, kept by the writers
// whatever fs.protected_symlinks says: a link there, whether it is the name's last component, a
// folder of it, or a hop of its chain, is followed only when it is the caller's or the folder
// owner's. Another user's link there would make the caller write where that user chose; it is
// refused as the kernel refuses it, and nothing is written anywhere.
TEST_P(named_output_files, links_in_sticky_world_writable_folders_are_followed_as_the_kernel_allows)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the links and their folder other owners";
    const writer_case& w = GetParam();
    const std::string want = good_output(w);
    constexpr uid_t caller = 0, other = 65534, third = 65533;
    // How the name reaches the link in the links' folder: as its last component ("links/link"
    // -> "../real/target"), as a folder of it ("links/link/target", the link -> "../real"), or
    // the same through a link of the caller's in a folder of its own ("own/link" -> ...).
    enum class reach { last, folder, hop, folder_in_hop };
    struct sticky_case {
        const char* name;
        mode_t mode;  // of the links' folder
        uid_t folder_owner;
        uid_t link_owner;
        reach how;
        bool followed;
    };
    const sticky_case cases[] = {
        {"other_users_link_in_a_sticky_world_writable_folder", 01777, caller, other, reach::last, false},
        {"other_users_link_in_a_third_users_sticky_world_writable_folder", 01777, third, other, reach::last, false},
        {"other_users_link_there_as_the_second_hop", 01777, caller, other, reach::hop, false},
        {"other_users_link_there_as_a_folder_of_the_name", 01777, caller, other, reach::folder, false},
        {"other_users_link_there_as_a_folder_of_the_second_hop", 01777, caller, other, reach::folder_in_hop, false},
        {"own_link_in_a_sticky_world_writable_folder", 01777, caller, caller, reach::last, true},
        {"own_link_there_as_a_folder_of_the_name", 01777, caller, caller, reach::folder, true},
        {"own_link_in_another_users_sticky_world_writable_folder", 01777, other, caller, reach::last, true},
        {"folder_owners_link", 01777, other, other, reach::last, true},
        {"folder_owners_link_as_a_folder_of_the_second_hop", 01777, other, other, reach::folder_in_hop, true},
        {"other_users_link_in_a_world_writable_folder_not_sticky", 0777, caller, other, reach::last, true},
        {"other_users_link_in_a_sticky_folder_not_world_writable", 01755, caller, other, reach::folder, true},
    };
    for (const sticky_case& c : cases)
        for (bool existing : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (existing ? ", target existed" : ", no target"));
            scratch_dir dir;
            for (const char* folder : {"real", "links", "own"}) ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
            const std::string target = dir.file("real/target");
            if (existing) write_file(target, std::vector<uint8_t>(old_text.begin(), old_text.end()));
            const bool as_folder = c.how == reach::folder || c.how == reach::folder_in_hop;
            const std::string link = dir.file("links/link");
            ASSERT_EQ(symlink(as_folder ? "../real" : "../real/target", link.c_str()), 0);
            ASSERT_EQ(lchown(link.c_str(), c.link_owner, c.link_owner), 0);
            ASSERT_EQ(chown(dir.file("links").c_str(), c.folder_owner, c.folder_owner), 0);
            ASSERT_EQ(chmod(dir.file("links").c_str(), c.mode), 0);
            const std::string through = as_folder ? "links/link/target" : "links/link";
            std::string named = dir.file(through);
            std::set<std::string> own;
            if (c.how == reach::hop || c.how == reach::folder_in_hop) {
                named = dir.file("own/link");
                ASSERT_EQ(symlink(("../" + through).c_str(), named.c_str()), 0);
                own.insert("link");
            }
            child_result r = in_child([&] { w.write(named); });
            if (c.followed) {
                EXPECT_EQ(r.status, 0) << r.out;
                EXPECT_TRUE(text_of(target) == want);
                EXPECT_EQ(names_in(dir.file("real")), std::set<std::string>{"target"});
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, std::string("ERROR: ") + w.func + ": fopen: " + named + "\n");
                EXPECT_EQ(names_in(dir.file("real")), existing ? std::set<std::string>{"target"} : std::set<std::string>{});
                if (existing) {
                    EXPECT_TRUE(text_of(target) == old_text) << "the target was changed";
                }
            }
            EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"links", "own", "real"}));
            EXPECT_EQ(names_in(dir.file("links")), std::set<std::string>{"link"});
            EXPECT_EQ(names_in(dir.file("own")), own);
            EXPECT_TRUE(std::filesystem::is_symlink(link));
        }
}

// Any name the kernel resolves can be written: a chain of 30 links "l<i> -> ../<D>/l<i+1>" in a
// folder D of a 200-byte name resolves hop by hop, though the text of its hops joined passes
// PATH_MAX.
TEST_P(named_output_files, a_chain_whose_hops_joined_pass_path_max_is_followed)
{
    const writer_case& w = GetParam();
    const std::string want = good_output(w);
    const std::string folder(200, 'd');
    const int links = 30;
    ASSERT_GT(links * (folder.size() + 6), size_t{PATH_MAX});
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "target existed" : "no target");
        scratch_dir dir;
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
    const writer_case& w = GetParam();
    const std::string want = good_output(w);
    const size_t length = PATH_MAX - 6;
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "file existed" : "no file before");
        scratch_dir dir;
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
    const writer_case& w = GetParam();
    scratch_dir dir;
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
        {dir.file("loop"), ""},
        // a link that leads back to itself as a folder of the name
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

// A signal while a file is written removes the temporary, then ends the process as the signal
// would have. The child writes the file again and again, so that the signal finds a write
// under way whenever it comes; SIGXFSZ comes from the kernel at the file size limit.
TEST_P(output_files, a_signal_during_a_write_leaves_no_temporary)
{
    const writer_case& w = GetParam();
    const std::string want = good_output(w);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGXFSZ}) {
        SCOPED_TRACE(strsignal(sig));
        scratch_dir dir;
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
            // wait for a temporary, then signal
            bool seen = false;
            for (int i = 0; i < 20000 && !seen; i++) {
                for (const std::string& n : names_in(dir.path())) seen = seen || n[0] == '.';
                if (!seen) usleep(500);
            }
            EXPECT_TRUE(seen) << "no temporary appeared";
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

std::string case_name(const testing::TestParamInfo<writer_case>& i) { return i.param.name; }

INSTANTIATE_TEST_SUITE_P(writers, output_files, testing::ValuesIn(writer_cases), case_name);
INSTANTIATE_TEST_SUITE_P(writers, named_output_files, testing::ValuesIn(std::begin(writer_cases), named_writers_end),
                         case_name);

// A name without a file part: refused as fopen refuses it, with nothing written anywhere.
TEST(output_files_names, a_path_without_a_file_name_is_an_open_failure)
{
    scratch_dir dir;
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
TEST(output_files_png, libpng_error_removes_the_file)
{
    scratch_dir dir;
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

}  // namespace
