// The XML region lists of labelled images (plain, stat, statbig) and their totals on standard
// output. Every value is a number, so nothing is escaped.
#include <cstdio>

#include "base/outfile.h"
#include "ls2d/ls2d.h"

namespace {

constexpr char segment_head[] = "\t\t<linesegment>\n\t\t\t<row>";
constexpr char after_row[] = "</row>\n\t\t\t<columnstart>";
constexpr char after_start[] = "</columnstart>\n\t\t\t<columnend>";
constexpr char segment_tail[] = "</columnend>\n\t\t</linesegment>\n";
constexpr size_t segment_room =
    sizeof segment_head + sizeof after_row + sizeof after_start + sizeof segment_tail + 3 * outfile_number_room;
// The root's and a region's opening tags, with every number at its longest, fit in this.
constexpr size_t tag_room = 512;

constexpr char declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
constexpr char root_end[] = "</linesegmentation2d>\n";

// Writes the region's segments; adds their count and their pixels to segments and pixels.
template <class Segment>
void write_segments(outfile* f, const Segment* head, const Segment* tail, long long& segments, long long& pixels)
{
    for (const Segment* s = head;; s = s->next) {
        char* p = outfile_room(f, segment_room);
        p = outfile_put_text(p, segment_head);
        p = outfile_put_number(p, int{s->row});
        p = outfile_put_text(p, after_row);
        p = outfile_put_number(p, int{s->columnstart});
        p = outfile_put_text(p, after_start);
        p = outfile_put_number(p, int{s->columnend});
        f->next = outfile_put_text(p, segment_tail);
        segments++;
        pixels += static_cast<long long>(s->columnend) - s->columnstart + 1;
        if (s == tail) break;
    }
}

void write_text(outfile* f, const char* text) { outfile_write(f, text, std::strlen(text)); }

// The root's opening tag of the stat and statbig lists.
template <class Image>
void write_root(outfile* f, const Image* im)
{
    char* p = outfile_room(f, tag_room);
    p = outfile_put_text(p, declaration);
    p = outfile_put_text(p, "<linesegmentation2d rows=\"");
    p = outfile_put_number(p, im->rows);
    p = outfile_put_text(p, "\" cols=\"");
    p = outfile_put_number(p, im->cols);
    p = outfile_put_text(p, "\" regions=\"");
    p = outfile_put_number(p, im->regions);
    p = outfile_put_text(p, "\" linesegments=\"");
    p = outfile_put_number(p, im->linesegments);
    p = outfile_put_text(p, "\" pixels=\"");
    p = outfile_put_number(p, im->pixels);
    p = outfile_put_text(p, "\" perimeter=\"");
    p = outfile_put_number(p, im->perimeter);
    f->next = outfile_put_text(p, "\">\n");
}

// The live regions of a stat or statbig list with their statistics.
template <class Image>
void write_stat_regions(outfile* f, const Image* im)
{
    long long segments = 0, pixels = 0;
    for (int i = 0; i < im->regionarray.count; i++) {
        const auto& r = im->regionarray.data[i];
        if (!r.head) continue;
        char* p = outfile_room(f, tag_room);
        p = outfile_put_text(p, "\t<region linesegments=\"");
        p = outfile_put_number(p, r.linesegments);
        p = outfile_put_text(p, "\" surface=\"");
        p = outfile_put_number(p, r.surface);
        p = outfile_put_text(p, "\" perimeter=\"");
        p = outfile_put_number(p, r.perimeter);
        p = outfile_put_text(p, "\" boundingbox=\"");
        p = outfile_put_number(p, int{r.minrow});
        *p++ = ' ';
        p = outfile_put_number(p, int{r.maxrow});
        *p++ = ' ';
        p = outfile_put_number(p, int{r.mincol});
        *p++ = ' ';
        p = outfile_put_number(p, int{r.maxcol});
        f->next = outfile_put_text(p, "\">\n");
        write_segments(f, r.head, r.tail, segments, pixels);
        write_text(f, "\t</region>\n");
    }
    write_text(f, root_end);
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
    std::printf("\nnumber of foreground regions = %lli\n", regions);
    std::printf("\nnumber of foreground line segments = %lli\n", segments);
    std::printf("\nnumber of foreground pixels = %lli\n", pixels);
}

void linesegmentation2dstat_2_xml(const linesegmentation2dstat* im, const char* path)
{
    outfile f;
    outfile_open(&f, __func__, path, outfile_large_buffer);
    // the unsigned 32-bit totals print as %u prints them
    write_root(&f, im);
    write_stat_regions(&f, im);
    outfile_close(&f);
    std::printf("\nnumber of foreground regions = %u\n", im->regions);
    std::printf("\nnumber of foreground line segments = %u\n", im->linesegments);
    std::printf("\nnumber of foreground pixels = %u\n", im->pixels);
    std::printf("\nforeground perimeter = %u\n", im->perimeter);
}

void linesegmentation2dstatbig_2_xml(const linesegmentation2dstatbig* im, const char* path)
{
    outfile f;
    outfile_open(&f, __func__, path, outfile_large_buffer);
    write_root(&f, im);
    write_stat_regions(&f, im);
    outfile_close(&f);
    std::printf("\nnumber of regions = %lli\n", static_cast<long long>(im->regions));
    std::printf("\nnumber of line segments = %lli\n", static_cast<long long>(im->linesegments));
    std::printf("\nnumber of pixels = %lli\n", static_cast<long long>(im->pixels));
    std::printf("\nperimeter = %lli\n", static_cast<long long>(im->perimeter));
}
