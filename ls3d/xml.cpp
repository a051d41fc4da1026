// The XML region list of a labelled statbig volume, and its totals on standard output.
#include <cstdio>

#include "base/console.h"
#include "base/outfile.h"
#include "ls3d/ls3d.h"

namespace {

// Room for a segment's element, and for the root's or a region's opening tag, every number at
// its longest.
constexpr size_t segment_room = 160 + 4 * outfile_number_room;
constexpr size_t tag_room = 512;

// The writer's name in its ERROR lines, its early check's too.
constexpr char writer[] = "linesegmentation3dstatbig_2_xml";

}  // namespace

void linesegmentation3dstatbig_2_xml(const linesegmentation3dstatbig* v, const char* path)
{
    outfile f;
    outfile_open(&f, writer, path, outfile_large_buffer);
    f.next = outfile_put(outfile_room(&f, tag_room), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n",
                         "<linesegmentation3d slices=\"", v->slices, "\" rows=\"", v->rows, "\" cols=\"", v->cols,
                         "\" regions=\"", v->regions, "\" linesegments=\"", v->linesegments, "\" voxels=\"",
                         v->voxels, "\" surface=\"", v->surface, "\">\n");
    for (int i = 0; i < v->regionarray.count; i++) {
        const region3dstatbig& r = v->regionarray.data[i];
        if (!r.head) continue;
        f.next = outfile_put(outfile_room(&f, tag_room), "\t<region linesegments=\"", r.linesegments, "\" volume=\"",
                             r.volume, "\" surface=\"", r.surface, "\" boundingbox=\"", r.minslice, ' ', r.maxslice,
                             ' ', r.minrow, ' ', r.maxrow, ' ', r.mincol, ' ', r.maxcol, "\">\n");
        for (const linesegment3dbig* s = r.head;; s = s->next) {
            f.next = outfile_put(outfile_room(&f, segment_room), "\t\t<linesegment>\n\t\t\t<slice>", s->slice,
                                 "</slice>\n\t\t\t<row>", s->row, "</row>\n\t\t\t<columnstart>", s->columnstart,
                                 "</columnstart>\n\t\t\t<columnend>", s->columnend, "</columnend>\n\t\t</linesegment>\n");
            if (s == r.tail) break;
        }
        f.next = outfile_put(outfile_room(&f, tag_room), "\t</region>\n");
    }
    f.next = outfile_put(outfile_room(&f, tag_room), "</linesegmentation3d>\n");
    // The totals claim success: only once the file holds every byte under its name.
    outfile_close(&f);

    console_printf("\nnumber of regions = %lli\n", static_cast<long long>(v->regions));
    console_printf("\nnumber of line segments = %lli\n", static_cast<long long>(v->linesegments));
    console_printf("\nnumber of voxels = %lli\n", static_cast<long long>(v->voxels));
    console_printf("\nsurface = %lli\n", static_cast<long long>(v->surface));
}

void linesegmentation3dstatbig_2_xml_probe(const char* path)
{
    outfile_probe(writer, path);
}
