// Mode 0 split into its phases, one fresh process per run (first touches of fresh pages are part
// of the cost being measured, so nothing here repeats within a process):
//
//   bench_job_phases job PREFIX SLICES [thresh_low thresh_high cc_neighborhood auto_realloc]
//     makes the calls of mode 0 in its order and writes the same XML file, with a clock around
//     the reader, the labelling, the XML writer and the release;
//   bench_job_phases decode PREFIX SLICES
//     decodes the same slices with libpng alone into one row buffer: the floor of the reader.
//
// The job's own lines go to stdout as orvane prints them; then one "figure NAME VALUE" line per
// figure: milliseconds (_ms), minor page faults (_minflt) of each phase, and the peak resident
// set of the process (maxrss_kb).
#include <png.h>
#include <sys/resource.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "ls3d/ls3d.h"
#include "ls3d/slice_name.h"

namespace {

struct mark {
    std::chrono::steady_clock::time_point t;
    long minflt;
};

mark now()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {std::chrono::steady_clock::now(), u.ru_minflt};
}

struct figures {
    std::vector<std::string> lines;

    void phase(const char* name, const mark& from, const mark& to)
    {
        double ms = std::chrono::duration<double, std::milli>(to.t - from.t).count();
        char line[160];
        std::snprintf(line, sizeof line, "figure %s_ms %.3f\nfigure %s_minflt %ld", name, ms, name,
                      to.minflt - from.minflt);
        lines.emplace_back(line);
    }

    // Printed after the job, so that formatting them costs no phase anything.
    void print()
    {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        for (const std::string& l : lines) std::printf("%s\n", l.c_str());
        std::printf("figure maxrss_kb %ld\n", u.ru_maxrss);
    }
};

int number(const char* text, const char* what, long low, long high)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) fatal("bench_job_phases", what, "out of range", text);
    return static_cast<int>(v);
}

std::string slice_name(const char* prefix, int i)
{
    char name[1024];
    if (!format_slice_name(name, sizeof name, prefix, i))
        fatal("bench_job_phases", "snprintf", "prefix too long", prefix);
    return name;
}

[[noreturn]] void on_png_error(png_structp png, png_const_charp message)
{
    fatal("bench_job_phases", "libpng", message, static_cast<const char*>(png_get_error_ptr(png)));
}

// The reader's libpng work on one slice with nothing else: same transformations, same checks
// (CRCs, zlib checksum), rows into one buffer.
void decode_slice(const std::string& path, std::vector<unsigned char>& row)
{
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) fatal("bench_job_phases", "fopen", nullptr, path.c_str());
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, const_cast<char*>(path.c_str()),
                                             on_png_error, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, fp);
    png_read_info(png, info);
    if (png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    png_read_update_info(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    size_t bytes = png_get_rowbytes(png, info);
    if (row.size() < bytes) row.resize(bytes);
    for (png_uint_32 y = 0; y < height; y++) png_read_row(png, row.data(), nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(fp);
}

void run_decode(const char* prefix, int slices, figures& f)
{
    std::vector<unsigned char> row;
    mark a = now();
    for (int i = 0; i < slices; i++) decode_slice(slice_name(prefix, i), row);
    f.phase("decode", a, now());
}

// Mode 0's calls, in its order, with its lines.
void run_job(const char* prefix, int slices, int low, int high, int cc, int auto_realloc, figures& f)
{
    int region_alloc = 1 - auto_realloc;
    mark start = now();
    std::printf("\nthresholding pngs to line segments\n");
    linesegmentation3dstatbig v = linesegmentation3dstatbig_png_threshbyte_bin_2_ls(
        prefix, slices, static_cast<unsigned char>(low), static_cast<unsigned char>(high));
    mark read = now();
    std::printf("\ncalculating connected components on line segments\n");
    if (cc == 26)
        linesegmentation3dstatbig_cc26(&v, region_alloc);
    else
        linesegmentation3dstatbig_cc6(&v, region_alloc);
    mark labelled = now();
    std::printf("\ncreating an xml file that lists the regions\n");
    char name[1024];
    if (std::snprintf(name, sizeof name, "%s-%i-%i-%i.xml", prefix, low, high, cc) >= static_cast<int>(sizeof name))
        fatal("bench_job_phases", "snprintf", "prefix too long", prefix);
    linesegmentation3dstatbig_2_xml(&v, name);
    std::printf("\n");
    mark written = now();
    linesegmentation3dstatbig_free(&v);
    mark released = now();
    f.phase("segments", start, read);
    f.phase("label", read, labelled);
    f.phase("xml", labelled, written);
    f.phase("release", written, released);
    f.phase("job", start, released);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string what = argc > 1 ? argv[1] : "";
    if (argc < 4 || (what != "job" && what != "decode")) {
        std::printf("bench_job_phases job PREFIX SLICES [thresh_low thresh_high cc_neighborhood auto_realloc]\n"
                    "bench_job_phases decode PREFIX SLICES\n");
        return 1;
    }
    const char* prefix = argv[2];
    int slices = number(argv[3], "slices", 1, INT_MAX);
    figures f;
    if (what == "decode") {
        run_decode(prefix, slices, f);
    } else {
        int low = argc > 4 ? number(argv[4], "thresh_low", 0, 255) : 128;
        int high = argc > 5 ? number(argv[5], "thresh_high", 0, 255) : 255;
        int cc = argc > 6 ? number(argv[6], "cc_neighborhood", 6, 26) : 26;
        int auto_realloc = argc > 7 ? number(argv[7], "auto_realloc", 1, INT_MAX) : 3;
        if (cc != 6 && cc != 26) fatal("bench_job_phases", "cc_neighborhood", "should be 6 or 26");
        run_job(prefix, slices, low, high, cc, auto_realloc, f);
    }
    f.print();
    return 0;
}
