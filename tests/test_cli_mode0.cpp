// orvane in mode 0: PNG stack in, XML region list and totals out.
#include <gtest/gtest.h>

#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/left_out.h"
#include "tests/support/reference.h"

namespace {

struct totals {
    int64_t regions = 0, linesegments = 0, voxels = 0, surface = 0;
};

totals reference_totals(const grid& g, int nbh)
{
    reference_result r = reference_label(g, nbh);
    totals t;
    for (const reference_region& e : r.regions) {
        t.regions++;
        t.linesegments += e.segments;
        t.voxels += e.voxels;
        t.surface += e.surface;
    }
    return t;
}

std::string totals_lines(const totals& t)
{
    return "\nnumber of regions = " + std::to_string(t.regions) + "\n\nnumber of line segments = " +
           std::to_string(t.linesegments) + "\n\nnumber of voxels = " + std::to_string(t.voxels) +
           "\n\nsurface = " + std::to_string(t.surface) + "\n";
}

std::string file_text(const std::string& path)
{
    std::vector<uint8_t> b = read_file(path);
    return std::string(b.begin(), b.end());
}

grid inverted(grid g)
{
    for (uint8_t& b : g.v) b = !b;
    return g;
}

// The list of a run of orvane on g's 3 slices in a folder of its own; empty when the run failed.
std::string plain_list(const grid& g)
{
    scratch_dir plain;
    write_stack(plain.file("s"), g);
    if (run_orvane({plain.file("s"), "3"}).status != 0) return "";
    return file_text(plain.file("s-128-255-26.xml"));
}

std::string echo(const std::string& prefix, int slices)
{
    return "\narguments: " + prefix + " " + std::to_string(slices) + " 0 128 255 26 100 3\n";
}

}  // namespace

TEST(cli_mode0, labels_a_stack_and_prints_the_totals)
{
    scratch_dir dir;
    grid g = random_grid(31, 5, 16, 20, 0.4);
    std::string prefix = dir.file("stack");
    write_stack(prefix, g);

    run_result r = run_orvane({prefix, "5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\narguments: " + prefix + " 5 0 128 255 26 100 3\n"
                     "\nthresholding pngs to line segments\n"
                     "\ncalculating connected components on line segments\n"
                     "\ncreating an xml file that lists the regions\n" +
                         totals_lines(reference_totals(g, 26)) + "\n");
    std::string xml = file_text(prefix + "-128-255-26.xml");
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<linesegmentation3d slices=\"5\" rows=\"16\" cols=\"20\"", 0), 0u);
    EXPECT_EQ(xml.substr(xml.size() - 22), "</linesegmentation3d>\n");
    // nothing beside the slices and the list: no temporary of it
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"stack-128-255-26.xml", "stack000000.png", "stack000001.png",
                                                            "stack000002.png", "stack000003.png", "stack000004.png"}));
}

TEST(cli_mode0, neighbourhood_and_clamped_thresholds_name_the_file)
{
    scratch_dir dir;
    grid g = random_grid(32, 4, 9, 11, 0.6);
    std::string prefix = dir.file("s");
    write_stack(prefix, g);
    // thresholds 0..100 select the background (value 0) of the stack
    run_result r = run_orvane({prefix, "4", "0", "-5", "100", "6", "1", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(totals_lines(reference_totals(inverted(g), 6))), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::exists(prefix + "-0-100-6.xml"));
}

TEST(cli_mode0, xml_of_a_hand_fixture_byte_for_byte)
{
    scratch_dir dir;
    std::string prefix = dir.file("u");
    write_stack(prefix, draw("#.#/###|.../..#"));
    run_result r = run_orvane({prefix, "2", "0", "128", "255", "6"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file_text(prefix + "-128-255-6.xml"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<linesegmentation3d slices=\"2\" rows=\"2\" cols=\"3\" regions=\"1\" linesegments=\"4\" voxels=\"6\" surface=\"26\">\n"
              "\t<region linesegments=\"4\" volume=\"6\" surface=\"26\" boundingbox=\"0 1 0 1 0 2\">\n"
              "\t\t<linesegment>\n\t\t\t<slice>0</slice>\n\t\t\t<row>0</row>\n\t\t\t<columnstart>2</columnstart>\n\t\t\t<columnend>2</columnend>\n\t\t</linesegment>\n"
              "\t\t<linesegment>\n\t\t\t<slice>0</slice>\n\t\t\t<row>0</row>\n\t\t\t<columnstart>0</columnstart>\n\t\t\t<columnend>0</columnend>\n\t\t</linesegment>\n"
              "\t\t<linesegment>\n\t\t\t<slice>0</slice>\n\t\t\t<row>1</row>\n\t\t\t<columnstart>0</columnstart>\n\t\t\t<columnend>2</columnend>\n\t\t</linesegment>\n"
              "\t\t<linesegment>\n\t\t\t<slice>1</slice>\n\t\t\t<row>1</row>\n\t\t\t<columnstart>2</columnstart>\n\t\t\t<columnend>2</columnend>\n\t\t</linesegment>\n"
              "\t</region>\n"
              "</linesegmentation3d>\n");
}

TEST(cli_mode0, failures_end_with_an_error_line_and_status_1)
{
    scratch_dir dir;
    std::string prefix = dir.file("f");
    write_stack(prefix, draw("#.#/###|.../..#"));

    run_result missing = run_orvane({prefix, "3"});
    EXPECT_EQ(missing.status, 1);
    const std::string fopen_line =
        "\nERROR: linesegmentation3dstatbig_png_threshbyte_bin_2_ls: fopen: " + prefix + "000002.png\n";
    EXPECT_EQ(missing.out.substr(missing.out.size() - fopen_line.size()), fopen_line);

    // The XML file cannot be created: the totals must not be printed as if it had worked.
    std::string xml = prefix + "-128-255-26.xml";
    ASSERT_EQ(mkdir(xml.c_str(), 0755), 0);
    run_result blocked = run_orvane({prefix, "2"});
    EXPECT_EQ(blocked.status, 1);
    const std::string xml_line = "\nERROR: linesegmentation3dstatbig_2_xml: fopen: not a regular file: " + xml + "\n";
    EXPECT_EQ(blocked.out.substr(blocked.out.size() - xml_line.size()), xml_line);
    EXPECT_EQ(blocked.out.find("number of regions"), std::string::npos);
}

TEST(cli_mode0, failed_write_leaves_the_old_file_and_prints_no_totals)
{
    scratch_dir dir;
    std::string prefix = dir.file("w");
    write_stack(prefix, random_grid(33, 8, 40, 40, 0.5));
    const std::string xml = prefix + "-128-255-26.xml";
    const std::string before = "an earlier list\n";
    write_file(xml, std::vector<uint8_t>(before.begin(), before.end()));

    // The child inherits a file size limit far below the list's size; past it, writes fail.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64 << 10;
    auto saved_signal = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    run_result r = run_orvane({prefix, "8"});
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, saved_signal);

    EXPECT_EQ(r.status, 1);
    const std::string line = "\nERROR: linesegmentation3dstatbig_2_xml: fclose: write failed: " + xml + "\n";
    ASSERT_GE(r.out.size(), line.size());
    EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line);
    EXPECT_EQ(r.out.find("number of regions"), std::string::npos);
    EXPECT_TRUE(file_text(xml) == before) << "the earlier list was changed";
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.path().extension() != ".png";
    EXPECT_EQ(files, 1u);
}

// A list that cannot be written stops the run before the first slice is read, not after all the
// reading and labelling, by every rule the writer holds. Slice 0 is missing or a pipe: reading it
// would print another line, or block until the alarm.
TEST(cli_mode0, the_xml_name_is_checked_before_the_first_slice_is_read)
{
    // Some cases need root: to run orvane as another user, to give links and files other owners,
    // to mark a file append-only.
    const bool root = geteuid() == 0;
    bool flags = false;
    if (root) {
        scratch_dir dir;
        const std::string probe = dir.file("probe");
        write_file(probe, {});
        file_flags_cleared cleared(probe);
        flags = set_file_flags(probe, FS_APPEND_FL);
    }
    struct name_case {
        const char* name;
        std::string last;    // the prefix's last component
        const char* reason;  // in the error line, before the name
        // makes what is at the name; the folder is the scratch folder, which it may make sticky
        // and world-writable, or read-only
        std::function<void(const std::string& folder, const std::string& xml)> make;
        int uid = -1;  // orvane runs as this user
        bool needs_root = false;
        bool needs_file_flags = false;
    };
    const name_case cases[] = {
        {"a_folder_at_the_name", "s", "not a regular file: ",
         [](const std::string&, const std::string& xml) { ASSERT_EQ(mkdir(xml.c_str(), 0755), 0); }},
        {"a_name_longer_than_its_folder_takes", std::string(245, 'p'), "",
         [](const std::string&, const std::string&) {}},
        {"an_unwritable_folder", "s", "",
         [](const std::string& folder, const std::string&) { ASSERT_EQ(chmod(folder.c_str(), 0555), 0); }, 65534, true},
        // the folder the user's to write, the file not
        {"a_file_the_user_may_not_write", "s", "",
         [](const std::string& folder, const std::string& xml) {
             ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
             write_file(xml, std::vector<uint8_t>(10, 'x'));
             ASSERT_EQ(chmod(xml.c_str(), 0644), 0);
         },
         65534, true},
        {"another_users_link_in_a_sticky_folder", "s", "another user's link in a sticky folder: ",
         [](const std::string& folder, const std::string& xml) {
             ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
             ASSERT_EQ(symlink("list.xml", xml.c_str()), 0);
             ASSERT_EQ(lchown(xml.c_str(), 65534, 65534), 0);
         },
         -1, true},
        {"another_users_file_in_a_sticky_folder", "s", "another user's file in a sticky folder: ",
         [](const std::string& folder, const std::string& xml) {
             ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
             write_file(xml, std::vector<uint8_t>(10, 'x'));
             ASSERT_EQ(chown(xml.c_str(), 65534, 65534), 0);
             ASSERT_EQ(chmod(xml.c_str(), 0666), 0);
         },
         -1, true},
        // the name and "l2" ... "l41", each leading to the next, the last to "list.xml"
        {"a_chain_of_41_links", "s", "too many links: ",
         [](const std::string& folder, const std::string& xml) {
             ASSERT_EQ(symlink("l2", xml.c_str()), 0);
             for (int i = 2; i <= 41; i++) {
                 const std::string next = i < 41 ? "l" + std::to_string(i + 1) : "list.xml";
                 ASSERT_EQ(symlink(next.c_str(), (folder + "/l" + std::to_string(i)).c_str()), 0);
             }
         }},
        {"an_append_only_file", "s", "append-only or immutable: ",
         [](const std::string&, const std::string& xml) {
             write_file(xml, std::vector<uint8_t>(10, 'x'));
             ASSERT_TRUE(set_file_flags(xml, FS_APPEND_FL));
         },
         -1, true, true},
    };
    for (const name_case& c : cases) {
        if (c.needs_root && !root) {
            left_out(std::string(c.name) + ": it needs root");
            continue;
        }
        if (c.needs_file_flags && !flags) {
            left_out(std::string(c.name) + ": files cannot be marked append-only here");
            continue;
        }
        for (bool fifo : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (fifo ? ", slice 0 a fifo" : ", no slice 0"));
            scratch_dir dir;
            const std::string prefix = dir.file(c.last);
            const std::string xml = prefix + "-128-255-26.xml";
            if (fifo) {
                ASSERT_EQ(mkfifo((prefix + "000000.png").c_str(), 0644), 0);
            }
            file_flags_cleared cleared(xml);
            ASSERT_NO_FATAL_FAILURE(c.make(dir.path(), xml));
            const std::set<std::string> before = names_in(dir.path());
            run_options o;
            o.alarm_seconds = 10;
            o.uid = c.uid;
            run_result r = run_orvane({prefix, "1"}, o);
            chmod(dir.path().c_str(), 0700);
            EXPECT_EQ(r.status, 1) << (r.signal ? strsignal(r.signal) : "");
            EXPECT_EQ(r.out, echo(prefix, 1) + "ERROR: linesegmentation3dstatbig_2_xml: fopen: " + c.reason + xml + "\n");
            EXPECT_EQ(names_in(dir.path()), before);
        }
    }
}

// An output file mounted onto the list's name, as a container has it mounted, is written in
// place by a complete run: the name's check lets it through, and the list lands in the mounted
// file.
TEST(cli_mode0, a_bind_mounted_list_is_written_in_place)
{
    grid g = random_grid(36, 3, 12, 14, 0.5);
    const std::string complete = plain_list(g);
    ASSERT_FALSE(complete.empty());
    scratch_dir dir;
    const std::string prefix = dir.file("s"), xml = prefix + "-128-255-26.xml", mounted = dir.file("mounted");
    write_stack(prefix, g);
    write_file(xml, {});
    write_file(mounted, std::vector<uint8_t>(complete.size() + 4096, 'x'));
    // The mount lives in a mount namespace of the child's own; the child reports the run's
    // status and output, and what the folder and the mounted file held after it.
    child_result outer = in_child([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(mounted.c_str(), xml.c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        run_result r = run_orvane({prefix, "3"});
        std::printf("status %i\n%s", r.status, r.out.c_str());
        for (const std::string& n : names_in(dir.path())) std::printf("file %s\n", n.c_str());
        std::printf("the mounted file holds %s\n", file_text(mounted) == complete ? "the list" : "another list");
    });
    if (outer.status == 77) GTEST_SKIP() << "no bind mount in a mount namespace of its own here";
    ASSERT_EQ(outer.status, 0);
    EXPECT_EQ(outer.out, "status 0\n" + echo(prefix, 3) +
                             "\nthresholding pngs to line segments\n"
                             "\ncalculating connected components on line segments\n"
                             "\ncreating an xml file that lists the regions\n" +
                             totals_lines(reference_totals(g, 26)) +
                             "\nfile mounted\nfile s-128-255-26.xml\nfile s000000.png\nfile s000001.png\nfile "
                             "s000002.png\nthe mounted file holds the list\n");
}

// Where the user may write the list but not rename a file over it (another member's list in the
// group's sticky project folder, the user's own in a folder it may not write), the early check lets
// the run through and the complete run writes the list in place: the same file, its owners and mode,
// holding the whole list. A slice refused after the check leaves it as it was. The kernel's answer
// for the same user on a twin layout stands beside each.
TEST(cli_mode0, a_list_the_user_may_write_but_not_rename_over_is_written_in_place)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run orvane as other users and give the list another owner";
    const uid_t writer = 65533, member = 65532;
    const gid_t team = 65531;
    grid g = random_grid(37, 3, 12, 14, 0.5);
    const std::string complete = plain_list(g);
    ASSERT_FALSE(complete.empty());
    struct place {
        const char* name;
        mode_t folder_mode;  // of root's folder
        gid_t folder_group;
        uid_t owner;  // of the list
        gid_t group;
        mode_t mode;
    };
    const place places[] = {
        {"another_members_list_in_a_sticky_project_folder", 01770, team, member, team, 0660},
        {"another_members_list_in_a_sticky_setgid_project_folder", 03770, team, member, team, 0664},
        {"own_list_in_a_folder_the_user_may_not_write", 0755, 0, writer, writer, 0644},
    };
    // longer than the list: a write in place that does not truncate leaves some of it
    const std::string filler(complete.size() + 4096, 'x');
    // the stack and the list in the folder "in"; the list's name
    auto lay_out = [&](const scratch_dir& dir, const place& c) {
        EXPECT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string folder = dir.file("in");
        EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
        write_stack(folder + "/s", g);
        for (int z = 0; z < g.slices; z++) EXPECT_EQ(chmod(slice_path(folder + "/s", z).c_str(), 0644), 0);
        const std::string xml = folder + "/s-128-255-26.xml";
        write_file(xml, std::vector<uint8_t>(filler.begin(), filler.end()));
        EXPECT_EQ(chown(xml.c_str(), c.owner, c.group), 0);
        EXPECT_EQ(chmod(xml.c_str(), c.mode), 0);
        EXPECT_EQ(chown(folder.c_str(), 0, c.folder_group), 0);
        EXPECT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
        return xml;
    };
    for (const place& c : places)
        for (bool missing_slice : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (missing_slice ? ", slice 1 missing" : ""));
            {
                scratch_dir twin;
                const kernel_answer k = kernel_lets(lay_out(twin, c), writer, {team});
                EXPECT_TRUE(k.writes && !k.renames_over) << "the kernel lets the user write it " << k.writes
                                                         << ", rename over it " << k.renames_over;
            }
            scratch_dir dir;
            const std::string xml = lay_out(dir, c), prefix = dir.file("in/s");
            if (missing_slice) {
                ASSERT_EQ(unlink(slice_path(prefix, 1).c_str()), 0);
            }
            const std::set<std::string> names = names_in(dir.file("in"));
            struct stat before;
            ASSERT_EQ(stat(xml.c_str(), &before), 0);
            run_options o;
            o.uid = static_cast<int>(writer);
            o.groups = {team};
            o.alarm_seconds = 60;
            run_result r = run_orvane({prefix, "3"}, o);
            EXPECT_EQ(names_in(dir.file("in")), names);
            struct stat after;
            ASSERT_EQ(stat(xml.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
            EXPECT_EQ(after.st_uid, c.owner);
            EXPECT_EQ(after.st_gid, c.group);
            EXPECT_EQ(after.st_mode & 07777, c.mode);
            if (missing_slice) {
                EXPECT_EQ(r.status, 1);
                const std::string line =
                    "\nERROR: linesegmentation3dstatbig_png_threshbyte_bin_2_ls: fopen: " + slice_path(prefix, 1) + "\n";
                EXPECT_TRUE(r.out.size() >= line.size() && r.out.compare(r.out.size() - line.size(), line.size(), line) == 0)
                    << r.out;
                EXPECT_TRUE(file_text(xml) == filler) << "the list was changed";
            } else {
                EXPECT_EQ(r.status, 0) << (r.signal ? strsignal(r.signal) : "");
                EXPECT_EQ(r.out, echo(prefix, 3) +
                                     "\nthresholding pngs to line segments\n"
                                     "\ncalculating connected components on line segments\n"
                                     "\ncreating an xml file that lists the regions\n" +
                                     totals_lines(reference_totals(g, 26)) + "\n");
                EXPECT_TRUE(file_text(xml) == complete) << "not the list: " << file_text(xml).size() << " bytes";
            }
        }
}

// The list is checked early, but an earlier list is replaced only by a complete one: a slice
// refused after the check leaves it as it was, and no temporary.
TEST(cli_mode0, a_refused_slice_leaves_an_earlier_list_as_it_was)
{
    for (int missing : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "slice " << missing << " missing");
        scratch_dir dir;
        const std::string prefix = dir.file("s");
        write_stack(prefix, random_grid(34, 2, 6, 7, 0.5));
        const std::string slice = prefix + "00000" + std::to_string(missing) + ".png";
        std::remove(slice.c_str());
        const std::string xml = prefix + "-128-255-26.xml";
        const std::string before = "an earlier list\n";
        write_file(xml, std::vector<uint8_t>(before.begin(), before.end()));
        const std::set<std::string> names = names_in(dir.path());
        run_result r = run_orvane({prefix, "2"});
        EXPECT_EQ(r.status, 1);
        const std::string line = "\nERROR: linesegmentation3dstatbig_png_threshbyte_bin_2_ls: fopen: " + slice + "\n";
        EXPECT_TRUE(r.out.size() >= line.size() && r.out.compare(r.out.size() - line.size(), line.size(), line) == 0) << r.out;
        EXPECT_TRUE(file_text(xml) == before) << "the earlier list was changed";
        EXPECT_EQ(names_in(dir.path()), names);
    }
}

// With nobody left to read standard output, the run ends by SIGPIPE as other tools do, and
// leaves no temporary beside its list; a list that is there is complete.
TEST(cli_mode0, a_pipe_without_a_reader_ends_the_run_by_sigpipe)
{
    scratch_dir dir;
    const std::string prefix = dir.file("p");
    write_stack(prefix, random_grid(35, 8, 40, 40, 0.5));
    const std::string xml = prefix + "-128-255-26.xml";
    ASSERT_EQ(run_orvane({prefix, "8"}).status, 0);
    const std::string complete = file_text(xml);
    std::remove(xml.c_str());
    const std::set<std::string> slices = names_in(dir.path());

    run_options o;
    o.where = standard_output::broken_pipe;
    o.alarm_seconds = 60;
    run_result r = run_orvane({prefix, "8"}, o);
    EXPECT_EQ(r.signal, SIGPIPE) << "status " << r.status << ", signal " << r.signal << "\n" << r.err;
    std::set<std::string> names = names_in(dir.path());
    if (names.erase("p-128-255-26.xml")) {
        EXPECT_TRUE(file_text(xml) == complete) << "an incomplete list";
    }
    EXPECT_EQ(names, slices);
}
