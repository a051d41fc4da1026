// The XML region lists of labelled images (plain, stat, statbig) and their totals on standard
// output. Every value is a number, so nothing is escaped.
#include <cstdio>

#include "base/console.h"
#include "base/outfile.h"
#include "ls2d/ls2d.h"

namespace {

// Room for a segment's element, and for the root's or a region's opening tag, every number at
// its longest.
constexpr size_t segment_room = 128 + 3 * outfile_number_room;
constexpr size_t tag_room = 512;

constexpr char declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
constexpr char root_end[] = "</linesegmentation2d>\n";

// Writes the region's segments; adds their count and their pixels to segments and pixels.
template <class Segment>
void write_segments(outfile* f, const Segment* head, const Segment* tail, long long& segments, long long& pixels)
{
    for (const Segment* s = head;; s = s->next) {
        f->next = outfile_put(outfile_room(f, segment_room), "\t\t<linesegment>\n\t\t\t<row>", int{s->row},
                              "</row>\n\t\t\t<columnstart>", int{s->columnstart}, "</columnstart>\n\t\t\t<columnend>",
                              int{s->columnend}, "</columnend>\n\t\t</linesegment>\n");
        segments++;
        pixels += static_cast<long long>(s->columnend) - s->columnstart + 1;
        if (s == tail) break;
    }
}

template <size_t N>
void write_text(outfile* f, const char (&text)[N])
{
    f->next = outfile_put(outfile_room(f, N), text);
}

// The root's opening tag of the stat and statbig lists.
template <class Image>
void write_root(outfile* f, const Image* im)
{
    f->next = outfile_put(outfile_room(f, tag_room), declaration, "<linesegmentation2d rows=\"", im->rows,
                          "\" cols=\"", im->cols, "\" regions=\"", im->regions, "\" linesegments=\"",
                          im->linesegments, "\" pixels=\"", im->pixels, "\" perimeter=\"", im->perimeter, "\">\n");
}

// The live regions of a stat or statbig list with their statistics.
template <class Image>
void write_stat_regions(outfile* f, const Image* im)
{
    long long segments = 0, pixels = 0;
    for (int i = 0; i < im->regionarray.count; i++) {
        const auto& r = im->regionarray.data[i];
        if (!r.head) continue;
        f->next = outfile_put(outfile_room(f, tag_room), "\t<region linesegments=\"", r.linesegments, "\" surface=\"",
                              r.surface, "\" perimeter=\"", r.perimeter, "\" boundingbox=\"", int{r.minrow}, ' ',
                              int{r.maxrow}, ' ', int{r.mincol}, ' ', int{r.maxcol}, "\">\n");
        write_segments(f, r.head, r.tail, segments, pixels);
        write_text(f, "\t</region>\n");
    }
    write_text(f, root_end);
}

// The whole list of a stat or statbig image; the totals follow only once the file is complete.
template <class Image>
void write_stat_list(const char* func, const Image* im, const char* path)
{
    outfile f;
    outfile_open(&f, func, path, outfile_large_buffer);
    write_root(&f, im);
    write_stat_regions(&f, im);
    outfile_close(&f);
}

}  // namespace

void linesegmentation2d_2_xml(const linesegmentation2d* im, const char* path)
{
    outfile f;
    outfile_open(&f, __func__, path, outfile_large_buffer);
    write_text(&f, declaration);
    write_text(&f, "<linesegmentation2d>\n");
    // counted in 64 bits: the pixels of a large image exceed an int
    long long regions = 0, segments = 0, pixels = 0;
    for (int i = 0; i < im->regionarray.count; i++) {
        const region2d& r = im->regionarray.data[i];
        if (!r.head) continue;
        write_text(&f, "\t<region>\n");
        write_segments(&f, r.head, r.tail, segments, pixels);
        write_text(&f, "\t</region>\n");
        regions++;
    }
    write_text(&f, root_end);
    // The totals claim success: only once the file holds every byte under its name.
    outfile_close(&f);
    console_printf("\nnumber of foreground regions = %lli\n", regions);
    console_printf("\nnumber of foreground line segments = %lli\n", segments);
    console_printf("\nnumber of foreground pixels = %lli\n", pixels);
}

void linesegmentation2dstat_2_xml(const linesegmentation2dstat* im, const char* path)
{
    write_stat_list(__func__, im, path);
    // the unsigned 32-bit totals print as %u prints them
    console_printf("\nnumber of foreground regions = %u\n", im->regions);
    console_printf("\nnumber of foreground line segments = %u\n", im->linesegments);
    console_printf("\nnumber of foreground pixels = %u\n", im->pixels);
    console_printf("\nforeground perimeter = %u\n", im->perimeter);
}

void linesegmentation2dstatbig_2_xml(const linesegmentation2dstatbig* im, const char* path)
{
    write_stat_list(__func__, im, path);
    console_printf("\nnumber of regions = %lli\n", static_cast<long long>(im->regions));
    console_printf("\nnumber of line segments = %lli\n", static_cast<long long>(im->linesegments));
    console_printf("\nnumber of pixels = %lli\n", static_cast<long long>(im->pixels));
    console_printf("\nperimeter = %lli\n", static_cast<long long>(im->perimeter));
}
