// Plain reference writers of the XML region lists: one formatted stdio write per piece, into
// memory. The writers of the library must give the same bytes and print the same totals.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ls2d/ls2d.h"
#include "ls3d/ls3d.h"

// Both outputs of one writer run, compared byte for byte with the library's.
struct reference_xml {
    std::string file;    // the XML file's bytes
    std::string totals;  // what the writer prints on standard output
};

namespace reference_xml_detail {

// A stdio stream into memory; text() closes it and gives what was written.
class memory_file {
public:
    // open_memstream sets data_ and size_ when the stream is flushed or closed; the buffer belongs
    // to this object and is freed on destruction, even after text().
    memory_file() : f_(open_memstream(&data_, &size_)) {}
    ~memory_file()
    {
        // f_ is null once text() has closed it, so the stream is not closed twice.
        if (f_) std::fclose(f_);
        std::free(data_);
    }
    memory_file(const memory_file&) = delete;
    memory_file& operator=(const memory_file&) = delete;
    std::FILE* get() const { return f_; }
    std::string text()
    {
        // Closing flushes the stream, so data_ and size_ are final before the copy; f_ is null
        // afterwards, so text() is meant to be called once.
        std::fclose(f_);
        f_ = nullptr;
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    std::FILE* f_;
};

// Walks one region's list from head along next until tail, adding the segment count and the
// covered pixels (columnend - columnstart + 1) to the running totals. head must not be null; tail
// is tested after printing, so a region whose head equals its tail prints one segment.
template <class Segment>
void segments_2d(std::FILE* f, const Segment* head, const Segment* tail, long long& segments, long long& pixels)
{
    for (const Segment* s = head;; s = s->next) {
        std::fprintf(f, "\t\t<linesegment>\n");
        std::fprintf(f, "\t\t\t<row>%i</row>\n", int{s->row});
        std::fprintf(f, "\t\t\t<columnstart>%i</columnstart>\n", int{s->columnstart});
        std::fprintf(f, "\t\t\t<columnend>%i</columnend>\n", int{s->columnend});
        std::fprintf(f, "\t\t</linesegment>\n");
        segments++;
        pixels += s->columnend - s->columnstart + 1;
        if (s == tail) break;
    }
}

}  // namespace reference_xml_detail

// 3D statistics flavour: the header attributes and the printed totals both come from the volume's
// stored counts, not from the walk.
inline reference_xml reference_xml_of(const linesegmentation3dstatbig& v)
{
    reference_xml_detail::memory_file m;
    std::FILE* f = m.get();
    // The header line and root tag are written piece by piece, one fprintf each, in the exact
    // order the library's bytes must follow.
    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    std::fprintf(f, "<linesegmentation3d");
    std::fprintf(f, " slices=\"%i\"", v.slices);
    std::fprintf(f, " rows=\"%i\"", v.rows);
    std::fprintf(f, " cols=\"%i\"", v.cols);
    // Counts are cast to long long so that %lli matches whatever integer width the struct uses.
    std::fprintf(f, " regions=\"%lli\"", static_cast<long long>(v.regions));
    std::fprintf(f, " linesegments=\"%lli\"", static_cast<long long>(v.linesegments));
    std::fprintf(f, " voxels=\"%lli\"", static_cast<long long>(v.voxels));
    std::fprintf(f, " surface=\"%lli\"", static_cast<long long>(v.surface));
    std::fprintf(f, ">\n");
    // Region slots whose head is null are skipped, so empty slots leave no trace in the file.
    for (int i = 0; i < v.regionarray.count; i++) {
        const region3dstatbig& r = v.regionarray.data[i];
        if (!r.head) continue;
        std::fprintf(f, "\t<region");
        std::fprintf(f, " linesegments=\"%lli\"", static_cast<long long>(r.linesegments));
        std::fprintf(f, " volume=\"%lli\"", static_cast<long long>(r.volume));
        std::fprintf(f, " surface=\"%lli\"", static_cast<long long>(r.surface));
        std::fprintf(f, " boundingbox=\"%i %i %i %i %i %i\"", r.minslice, r.maxslice, r.minrow, r.maxrow, r.mincol,
                     r.maxcol);
        std::fprintf(f, ">\n");
        // This is the same head-to-tail walk as segments_2d with the slice added; no totals are
        // gathered here.
        for (const linesegment3dbig* s = r.head;; s = s->next) {
            std::fprintf(f, "\t\t<linesegment>\n");
            std::fprintf(f, "\t\t\t<slice>%i</slice>\n", s->slice);
            std::fprintf(f, "\t\t\t<row>%i</row>\n", s->row);
            std::fprintf(f, "\t\t\t<columnstart>%i</columnstart>\n", s->columnstart);
            std::fprintf(f, "\t\t\t<columnend>%i</columnend>\n", s->columnend);
            std::fprintf(f, "\t\t</linesegment>\n");
            if (s == r.tail) break;
        }
        std::fprintf(f, "\t</region>\n");
    }
    std::fprintf(f, "</linesegmentation3d>\n");

    // 512 bytes hold the four labels plus four 64-bit numbers of at most 20 digits each.
    char totals[512];
    std::snprintf(totals, sizeof totals,
                  "\nnumber of regions = %lli\n\nnumber of line segments = %lli\n\nnumber of voxels = %lli\n"
                  "\nsurface = %lli\n",
                  static_cast<long long>(v.regions), static_cast<long long>(v.linesegments),
                  static_cast<long long>(v.voxels), static_cast<long long>(v.surface));
    // m.text() runs before m is destroyed, so the bytes are copied while the buffer is still held.
    return {m.text(), totals};
}

// The plain 2D flavour stores no totals, so the region, segment and pixel counts are gathered
// during the walk, and only non-empty regions are counted.
inline reference_xml reference_xml_of(const linesegmentation2d& im)
{
    reference_xml_detail::memory_file m;
    std::FILE* f = m.get();
    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    std::fprintf(f, "<linesegmentation2d>\n");
    long long regions = 0, segments = 0, pixels = 0;
    for (int i = 0; i < im.regionarray.count; i++) {
        const region2d& r = im.regionarray.data[i];
        if (!r.head) continue;
        std::fprintf(f, "\t<region>\n");
        // The 2D segments carry no slice, only a row and a column span.
        reference_xml_detail::segments_2d(f, r.head, r.tail, segments, pixels);
        std::fprintf(f, "\t</region>\n");
        regions++;
    }
    std::fprintf(f, "</linesegmentation2d>\n");

    char totals[512];
    std::snprintf(totals, sizeof totals,
                  "\nnumber of foreground regions = %lli\n\nnumber of foreground line segments = %lli\n"
                  "\nnumber of foreground pixels = %lli\n",
                  regions, segments, pixels);
    return {m.text(), totals};
}

// Stat flavour with unsigned counts printed by %u; the header and the totals come from the stored
// fields, and the totals add a perimeter line.
inline reference_xml reference_xml_of(const linesegmentation2dstat& im)
{
    reference_xml_detail::memory_file m;
    std::FILE* f = m.get();
    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    std::fprintf(f, "<linesegmentation2d");
    std::fprintf(f, " rows=\"%i\"", im.rows);
    std::fprintf(f, " cols=\"%i\"", im.cols);
    std::fprintf(f, " regions=\"%u\"", im.regions);
    std::fprintf(f, " linesegments=\"%u\"", im.linesegments);
    std::fprintf(f, " pixels=\"%u\"", im.pixels);
    std::fprintf(f, " perimeter=\"%u\"", im.perimeter);
    std::fprintf(f, ">\n");
    long long segments = 0, pixels = 0;
    for (int i = 0; i < im.regionarray.count; i++) {
        const region2dstat& r = im.regionarray.data[i];
        if (!r.head) continue;
        std::fprintf(f, "\t<region");
        std::fprintf(f, " linesegments=\"%u\"", r.linesegments);
        std::fprintf(f, " surface=\"%u\"", r.surface);
        std::fprintf(f, " perimeter=\"%u\"", r.perimeter);
        // int{} compiles only if the field converts to int without narrowing, and it gives %i an
        // int.
        std::fprintf(f, " boundingbox=\"%i %i %i %i\"", int{r.minrow}, int{r.maxrow}, int{r.mincol}, int{r.maxcol});
        std::fprintf(f, ">\n");
        reference_xml_detail::segments_2d(f, r.head, r.tail, segments, pixels);
        std::fprintf(f, "\t</region>\n");
    }
    std::fprintf(f, "</linesegmentation2d>\n");

    char totals[512];
    std::snprintf(totals, sizeof totals,
                  "\nnumber of foreground regions = %u\n\nnumber of foreground line segments = %u\n"
                  "\nnumber of foreground pixels = %u\n\nforeground perimeter = %u\n",
                  im.regions, im.linesegments, im.pixels, im.perimeter);
    return {m.text(), totals};
}

// Big 2D flavour: the same layout as the stat writer, but counts are cast to long long for %lli,
// and the totals lines drop the word foreground.
inline reference_xml reference_xml_of(const linesegmentation2dstatbig& im)
{
    reference_xml_detail::memory_file m;
    std::FILE* f = m.get();
    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    std::fprintf(f, "<linesegmentation2d");
    std::fprintf(f, " rows=\"%i\"", im.rows);
    std::fprintf(f, " cols=\"%i\"", im.cols);
    std::fprintf(f, " regions=\"%lli\"", static_cast<long long>(im.regions));
    std::fprintf(f, " linesegments=\"%lli\"", static_cast<long long>(im.linesegments));
    std::fprintf(f, " pixels=\"%lli\"", static_cast<long long>(im.pixels));
    std::fprintf(f, " perimeter=\"%lli\"", static_cast<long long>(im.perimeter));
    std::fprintf(f, ">\n");
    long long segments = 0, pixels = 0;
    for (int i = 0; i < im.regionarray.count; i++) {
        const region2dstatbig& r = im.regionarray.data[i];
        if (!r.head) continue;
        std::fprintf(f, "\t<region");
        std::fprintf(f, " linesegments=\"%lli\"", static_cast<long long>(r.linesegments));
        std::fprintf(f, " surface=\"%lli\"", static_cast<long long>(r.surface));
        std::fprintf(f, " perimeter=\"%lli\"", static_cast<long long>(r.perimeter));
        // These bounds go to %i uncast, so they must already be int.
        std::fprintf(f, " boundingbox=\"%i %i %i %i\"", r.minrow, r.maxrow, r.mincol, r.maxcol);
        std::fprintf(f, ">\n");
        reference_xml_detail::segments_2d(f, r.head, r.tail, segments, pixels);
        std::fprintf(f, "\t</region>\n");
    }
    std::fprintf(f, "</linesegmentation2d>\n");

    char totals[512];
    std::snprintf(totals, sizeof totals,
                  "\nnumber of regions = %lli\n\nnumber of line segments = %lli\n\nnumber of pixels = %lli\n"
                  "\nperimeter = %lli\n",
                  static_cast<long long>(im.regions), static_cast<long long>(im.linesegments),
                  static_cast<long long>(im.pixels), static_cast<long long>(im.perimeter));
    return {m.text(), totals};
}
