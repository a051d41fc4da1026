// The XML region lists of labelled images (plain, stat, statbig) and their totals on standard
// output. Every value is a number, so nothing is escaped.
#include <cstdio>

#include "base/fatal.h"
#include "ls2d/ls2d.h"

namespace {

std::FILE* open_list(const char* func, const char* path)
{
    std::FILE* f = std::fopen(path, "wb");
    if (!f) fatal(func, "fopen", nullptr, path);
    return f;
}

// A full disk shows only when the buffered bytes go out: test both before the totals claim success.
void close_list(const char* func, std::FILE* f, const char* path)
{
    bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed) fatal(func, "fclose", "write failed", path);
}

template <class Segment>
void write_segments(std::FILE* f, const Segment* head, const Segment* tail)
{
    for (const Segment* s = head;; s = s->next) {
        std::fprintf(f, "\t\t<linesegment>\n");
        std::fprintf(f, "\t\t\t<row>%i</row>\n", int{s->row});
        std::fprintf(f, "\t\t\t<columnstart>%i</columnstart>\n", int{s->columnstart});
        std::fprintf(f, "\t\t\t<columnend>%i</columnend>\n", int{s->columnend});
        std::fprintf(f, "\t\t</linesegment>\n");
        if (s == tail) break;
    }
}

}  // namespace

void linesegmentation2d_2_xml(const linesegmentation2d* im, const char* path)
{
    std::FILE* f = open_list(__func__, path);
    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    std::fprintf(f, "<linesegmentation2d>\n");
    // counted in 64 bits: the pixels of a large image exceed an int
    long long regions = 0, segments = 0, pixels = 0;
    for (int i = 0; i < im->regionarray.count; i++) {
        const region2d& r = im->regionarray.data[i];
        if (!r.head) continue;
        std::fprintf(f, "\t<region>\n");
        write_segments(f, r.head, r.tail);
        for (const linesegment2d* s = r.head;; s = s->next) {
            segments++;
            pixels += s->columnend - s->columnstart + 1;
            if (s == r.tail) break;
        }
        std::fprintf(f, "\t</region>\n");
        regions++;
    }
    std::fprintf(f, "</linesegmentation2d>\n");
    close_list(__func__, f, path);
    std::printf("\nnumber of foreground regions = %lli\n", regions);
    std::printf("\nnumber of foreground line segments = %lli\n", segments);
    std::printf("\nnumber of foreground pixels = %lli\n", pixels);
}

void linesegmentation2dstat_2_xml(const linesegmentation2dstat* im, const char* path)
{
    std::FILE* f = open_list(__func__, path);
    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    std::fprintf(f, "<linesegmentation2d");
    std::fprintf(f, " rows=\"%i\"", im->rows);
    std::fprintf(f, " cols=\"%i\"", im->cols);
    // the totals are unsigned 32-bit: %u prints what %i prints wherever an int holds them
    std::fprintf(f, " regions=\"%u\"", im->regions);
    std::fprintf(f, " linesegments=\"%u\"", im->linesegments);
    std::fprintf(f, " pixels=\"%u\"", im->pixels);
    std::fprintf(f, " perimeter=\"%u\"", im->perimeter);
    std::fprintf(f, ">\n");
    for (int i = 0; i < im->regionarray.count; i++) {
        const region2dstat& r = im->regionarray.data[i];
        if (!r.head) continue;
        std::fprintf(f, "\t<region");
        std::fprintf(f, " linesegments=\"%u\"", r.linesegments);
        std::fprintf(f, " surface=\"%u\"", r.surface);
        std::fprintf(f, " perimeter=\"%u\"", r.perimeter);
        std::fprintf(f, " boundingbox=\"%i %i %i %i\"", int{r.minrow}, int{r.maxrow}, int{r.mincol}, int{r.maxcol});
        std::fprintf(f, ">\n");
        write_segments(f, r.head, r.tail);
        std::fprintf(f, "\t</region>\n");
    }
    std::fprintf(f, "</linesegmentation2d>\n");
    close_list(__func__, f, path);
    std::printf("\nnumber of foreground regions = %u\n", im->regions);
    std::printf("\nnumber of foreground line segments = %u\n", im->linesegments);
    std::printf("\nnumber of foreground pixels = %u\n", im->pixels);
    std::printf("\nforeground perimeter = %u\n", im->perimeter);
}

void linesegmentation2dstatbig_2_xml(const linesegmentation2dstatbig* im, const char* path)
{
    std::FILE* f = open_list(__func__, path);
    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    std::fprintf(f, "<linesegmentation2d");
    std::fprintf(f, " rows=\"%i\"", im->rows);
    std::fprintf(f, " cols=\"%i\"", im->cols);
    std::fprintf(f, " regions=\"%lli\"", static_cast<long long>(im->regions));
    std::fprintf(f, " linesegments=\"%lli\"", static_cast<long long>(im->linesegments));
    std::fprintf(f, " pixels=\"%lli\"", static_cast<long long>(im->pixels));
    std::fprintf(f, " perimeter=\"%lli\"", static_cast<long long>(im->perimeter));
    std::fprintf(f, ">\n");
    for (int i = 0; i < im->regionarray.count; i++) {
        const region2dstatbig& r = im->regionarray.data[i];
        if (!r.head) continue;
        std::fprintf(f, "\t<region");
        std::fprintf(f, " linesegments=\"%lli\"", static_cast<long long>(r.linesegments));
        std::fprintf(f, " surface=\"%lli\"", static_cast<long long>(r.surface));
        std::fprintf(f, " perimeter=\"%lli\"", static_cast<long long>(r.perimeter));
        std::fprintf(f, " boundingbox=\"%i %i %i %i\"", r.minrow, r.maxrow, r.mincol, r.maxcol);
        std::fprintf(f, ">\n");
        write_segments(f, r.head, r.tail);
        std::fprintf(f, "\t</region>\n");
    }
    std::fprintf(f, "</linesegmentation2d>\n");
    close_list(__func__, f, path);
    std::printf("\nnumber of regions = %lli\n", static_cast<long long>(im->regions));
    std::printf("\nnumber of line segments = %lli\n", static_cast<long long>(im->linesegments));
    std::printf("\nnumber of pixels = %lli\n", static_cast<long long>(im->pixels));
    std::printf("\nperimeter = %lli\n", static_cast<long long>(im->perimeter));
}
